"""The Varnek vibration-capture board, simulated exactly, for tests written in Python.

A `Board` runs the unmodified firmware image in virtual time: nothing a test does depends on
the speed of the machine it runs on. Wait for what the firmware does (a console line, a pin, a
function reached, idle), look at its memory and registers, type on its console, and save a state
to fork two futures from one moment.

    with varnek.Board() as board:
        board.console.expect(rb"Product ID: ([0-9A-F]{4})\\n", timeout="200ms")
        board.run_until(idle=True)
        x = board.read("XAxisBuffer", 256, "u32")

Durations are the tool's strings ("20ms", "1.5s") or seconds (0.02).
"""

import os
import re
import tempfile
from typing import NamedTuple

import numpy as np

from . import _varnek

TICKS_PER_SECOND = _varnek.TICKS_PER_SECOND

__all__ = ["Board", "Console", "Match", "Stop", "Symbol", "Register", "Timeout", "Unexpected", "ticks"]


class Timeout(AssertionError):
    """What a test waited for did not happen within its virtual-time limit."""


class Unexpected(AssertionError):
    """The console showed what a wait was told must not appear."""


def ticks(duration):
    """Ticks of virtual time (16 per microsecond) in a duration: the tool's string, or seconds."""
    if isinstance(duration, str):
        return _varnek.parse_duration(duration)
    if isinstance(duration, bool) or not isinstance(duration, (int, float)):
        raise TypeError(f"a duration is a string such as '20ms' or a number of seconds, not {type(duration).__name__}")
    if not duration >= 0:  # also NaN
        raise ValueError(f"a duration cannot be negative: {duration}")
    t = round(duration * TICKS_PER_SECOND)
    return _varnek.parse_duration(_ns(t))  # the tool's own bound on durations


def _ns(t):
    return f"{t * 62.5}ns"  # exact: a tick is 62.5 ns


def _seconds(t):
    return t / TICKS_PER_SECOND


class Stop(NamedTuple):
    """Where a run stopped: why, when (virtual seconds since power-on), and the core there."""

    reason: str  # idle, stuck, halted, time, max-time, breakpoint, console, pin
    time: float
    ticks: int
    instructions: int
    cycles: int
    pc: int
    symbol: str

    @classmethod
    def _of(cls, s):
        return cls(s.reason, _seconds(s.ticks), s.ticks, s.instructions, s.cycles, s.pc, s.symbol)


class Symbol(NamedTuple):
    address: int
    size: int


class Register(NamedTuple):
    address: int
    value: int
    write_only: bool  # the value is the last one written
    fields: dict


class Match:
    """A console match: the regular expression's match, and the virtual time its last character
    completed (its stop bit's end)."""

    def __init__(self, match, time, ticks_):
        self.re_match = match
        self.time = time
        self.ticks = ticks_

    def group(self, *index):
        return self.re_match.group(*index)

    def groups(self):
        return self.re_match.groups()

    def __repr__(self):
        return f"<varnek.Match {self.re_match.group()!r} at {self.time * 1e3:.3f} ms>"


_DTYPES = {"u8": "<u1", "i8": "<i1", "u16": "<u2", "i16": "<i2", "u32": "<u4", "i32": "<i4",
           "u64": "<u8", "i64": "<i8", "f32": "<f4", "f64": "<f8"}


def _dtype(dtype):
    if isinstance(dtype, str) and dtype in _DTYPES:
        return np.dtype(_DTYPES[dtype])
    try:
        d = np.dtype(dtype)
    except TypeError as e:
        raise TypeError(f"dtype {dtype!r}: one of {', '.join(_DTYPES)} or a numpy type") from e
    if d.kind not in "uif":
        raise TypeError(f"dtype {dtype!r}: the board's memory holds integers and floats")
    return d.newbyteorder("<")  # the core is little-endian


def _pattern(pattern):
    if isinstance(pattern, re.Pattern):
        if isinstance(pattern.pattern, str):
            return re.compile(pattern.pattern.encode("latin-1"), pattern.flags & ~re.UNICODE)
        return pattern
    if isinstance(pattern, str):
        return re.compile(pattern.encode("latin-1"))
    if isinstance(pattern, (bytes, bytearray)):
        return re.compile(bytes(pattern))
    raise TypeError(f"a console pattern is a regular expression, str or bytes, not {type(pattern).__name__}")


def _bytes(data):
    if isinstance(data, str):
        return data.encode("latin-1")
    if isinstance(data, (bytes, bytearray)):
        return bytes(data)
    raise TypeError(f"the console takes bytes or str, not {type(data).__name__}")


class Console:
    """The terminal on the board's UART, as a test sees it. Each expect searches what arrived
    since the last match ended, so lines that arrive together, or across several waits, match."""

    def __init__(self, board):
        self._board = board
        self._seen = 0  # characters consumed by earlier matches

    @property
    def text(self):
        """Everything the console has received since power-on (a garbled character as '?')."""
        return self._board._core.console_text(0).decode("latin-1")

    def write(self, data):
        """Types `data` from the current virtual time, one character time (86.8 us) apart, after
        what is already on the line."""
        self._board._type(_bytes(data))

    def expect(self, pattern, timeout="200ms", *, not_matching=None):
        """Runs the board until `pattern` (a regular expression, str or bytes) matches what the
        console received, within `timeout` of virtual time; raises Timeout otherwise, or
        Unexpected as soon as `not_matching` matches."""
        pat = _pattern(pattern)
        return self._wait(lambda core, got: pat.search(got), timeout, not_matching, repr(pattern))

    def expect_exact(self, text, timeout="200ms", *, not_matching=None):
        """As expect, for `text` taken literally: found by the board's own matcher, the one the
        run command's --expect uses."""
        want = _bytes(text)
        literal = re.compile(re.escape(want))

        def find(core, got):
            if not want:  # nothing to wait for
                return literal.match(got)
            at = core.console_find(self._seen, want)
            return None if at is None else literal.match(got, at - self._seen)
        return self._wait(find, timeout, not_matching, repr(text))

    def _wait(self, find, timeout, not_matching, what):
        core = self._board._live()
        bad = _pattern(not_matching) if not_matching is not None else None
        deadline = core.now() + ticks(timeout)
        while True:
            got = core.console_text(self._seen)
            if bad is not None and (b := bad.search(got)):
                raise Unexpected(f"the console showed {b.group()!r} while waiting for {what}: it holds {got!r}")
            m = find(core, got)
            if m:
                end = self._seen + m.end()
                t = core.console_time(end - 1) if m.end() > 0 else core.now()
                self._seen = end
                return Match(m, _seconds(t), t)
            left = deadline - core.now()
            stop = core.run_to_console(max(left, 0)) if left > 0 else None
            if stop is None or stop.reason != "console":
                reason = "--max-time" if stop is not None and stop.reason == "max-time" else "the timeout"
                raise Timeout(f"{what} not seen on the console before {reason}, at "
                              f"{_seconds(core.now()) * 1e3:.3f} ms: since the last match it holds {got!r}")


class _Registers:
    """The core's registers by name: board.registers["pc"], board.registers["r0"] = 1."""

    def __init__(self, board):
        self._board = board

    def __getitem__(self, name):
        return self._board._live().reg(name)

    def __setitem__(self, name, value):
        self._board._live().set_reg(name, value)


class _Sensor:
    """The sensor's wiring, as a test breaks it."""

    def __init__(self, board):
        self._board = board

    def fault(self, kind):
        """A wiring fault from now on (miso-low, miso-high, detached, busy-stuck), as the run
        command's --sensor-fault KIND@TIME brings it at its time. A board takes one fault."""
        if not isinstance(kind, str):
            raise TypeError(f"a sensor fault is a string, not {type(kind).__name__}")
        core = self._board._live()
        core.sensor_fault(kind)
        self._board._inputs.append(f"--sensor-fault={kind}@{core.now() / 16:.4f}us")


class Board:
    """The board, powered on at reset with the image flashed (by default the one this build
    made). Each keyword is the run command's option of the same name, with its default and its
    checks; `max_time` bounds every run of the board. The waveform file `vcd`, the lcov tracefile
    `coverage` and the callgrind profile `profile` are put in place together when the board
    closes."""

    def __init__(self, image=None, *, product_id=0x0A51, spectra=None, vibration=None, machine=None,
                 capture_time=None, sensor_fault=None, max_time="5s", vcd=None, coverage=None, profile=None, _state=None):
        args = ["--no-plot", "--out", "-"]
        if not isinstance(product_id, (int, str)) or isinstance(product_id, bool):
            raise TypeError(f"product_id is an int or a string of hex digits, not {type(product_id).__name__}")
        if isinstance(product_id, int):  # refused, out of range, in the tool's words
            product_id = f"0x{product_id:04X}" if product_id >= 0 else str(product_id)
        args.append(f"--product-id={product_id}")
        for name, path in (("--spectra", spectra), ("--vibration", vibration), ("--machine", machine)):
            if path is not None:
                args.append(f"{name}={os.fspath(path)}")
        for name, d in (("--capture-time", capture_time), ("--max-time", max_time)):
            if d is not None:
                args.append(f"{name}={d if isinstance(d, str) else _ns(ticks(d))}")
        if sensor_fault is not None:
            if not isinstance(sensor_fault, str):
                raise TypeError(f"sensor_fault is a string, not {type(sensor_fault).__name__}")
            args.append(f"--sensor-fault={sensor_fault}")
        self._options = list(args[3:])  # what a replay needs, outputs aside
        # Written as the board runs, put in place together when it closes.
        for name, path in (("--vcd", vcd), ("--coverage", coverage), ("--profile", profile)):
            if path is not None:
                args.append(f"{name}={os.fspath(path)}")
        state_file = None
        if _state is not None:
            fd, state_file = tempfile.mkstemp(suffix=".state")
            with os.fdopen(fd, "wb") as f:
                f.write(_state)
            args.append(f"--load-state={state_file}")
        if image is not None:
            args += ["--", os.fspath(image)]
        try:
            self._core = _varnek.Board(args)
        finally:
            if state_file:
                os.unlink(state_file)
        self._inputs = []  # the tool's options for what was typed and injected, for a replay
        self.console = Console(self)
        self.registers = _Registers(self)
        self.sensor = _Sensor(self)

    @classmethod
    def from_state(cls, state, image=None, **options):
        """A board in the state `save_state` gave (bytes in the --save-state file format), made
        with the options it was saved from; what it is given after that is its own future."""
        if not isinstance(state, (bytes, bytearray)):
            raise TypeError(f"a saved state is bytes, not {type(state).__name__}")
        return cls(image, _state=bytes(state), **options)

    # ----- life

    def close(self):
        """Puts the outputs in place and frees the board; using it afterwards raises ValueError."""
        self._core.close()

    @property
    def closed(self):
        return self._core.closed

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _live(self):
        if self._core.closed:
            raise ValueError("the board is closed")
        return self._core

    # ----- time

    @property
    def time(self):
        """Virtual seconds since power-on."""
        return _seconds(self._live().now())

    def run(self, duration):
        """Lets `duration` of virtual time pass (less if --max-time comes first)."""
        return Stop._of(self._live().run_for(ticks(duration)))

    def run_until(self, *, time=None, symbol=None, address=None, idle=False, line=None, pin=None, timeout=None):
        """Runs until one condition holds: the virtual `time` since power-on, the function
        `symbol` or `address` about to run, the firmware at rest in its idle loop with no input
        still to come, the console matching `line` (a regular expression), or `pin` (a wire's name
        and a level) reached. Raises Timeout when `timeout` (or --max-time) passes first."""
        core = self._live()
        given = [c for c in (time, symbol, address, line, pin) if c is not None] + ([idle] if idle else [])
        if len(given) != 1:
            raise TypeError("run_until takes exactly one of time, symbol, address, idle, line and pin")
        limit = ticks(timeout) if timeout is not None else core.max_time()
        if time is not None:
            target = ticks(time)
            if target < core.now():
                raise ValueError(f"time {_seconds(target):g} s has passed (the board is at {self.time:g} s)")
            stop = core.run_for(min(target - core.now(), limit))
            if core.now() < target:
                raise Timeout(f"time {_seconds(target):g} s not reached: {stop.reason} at {self.time:g} s; "
                              f"the console holds {self.console.text!r}")
            return Stop._of(stop)._replace(reason="time")
        if line is not None:
            self.console.expect(line, timeout=_seconds(limit))
            return Stop._of(core.here("console"))
        if idle:
            stop = core.run_to_idle(limit)
            if stop.reason in ("time", "max-time"):
                raise Timeout(f"no idle within {_seconds(limit) * 1e3:g} ms ({stop.reason}): stopped in "
                              f"{stop.symbol}; the console holds {self.console.text!r}")
            return Stop._of(stop)
        if pin is not None:
            name, level = pin
            stop = core.run_to_pin(name, bool(level), limit)
            if stop.reason != "pin":
                raise Timeout(f"{name} did not go to {int(bool(level))} ({stop.reason}), stopped in {stop.symbol}; "
                              f"the console holds {self.console.text!r}")
            return Stop._of(stop)
        if symbol is not None:
            address = self.symbol(symbol).address & ~1
        stop = core.run_to_address(address, limit)
        if stop.reason != "breakpoint":
            what = symbol if symbol is not None else f"0x{address:08X}"
            raise Timeout(f"{what} not reached ({stop.reason}), stopped in {stop.symbol} at {stop.ticks / 16e3:.3f} ms; "
                          f"the console holds {self.console.text!r}")
        return Stop._of(stop)

    # ----- stimulus

    def _type(self, data):
        core = self._live()
        end = core.type(data)
        at = end - len(data) * _varnek.CHAR_TICKS
        for k, c in enumerate(data):
            self._inputs.append(_varnek.input_form(at + k * _varnek.CHAR_TICKS, c))

    def line_error(self, kind):
        """A character with a `kind` fault (framing, parity, break, overrun) on the console's
        line, from now."""
        at = self._live().line_error(kind)
        self._inputs.append(f"--line-error={at / 16:.4f}us:{kind}")

    def modem(self, **lines):
        """Modem inputs to the UART changed now: board.modem(CTS=1)."""
        core = self._live()
        for line, level in lines.items():
            core.modem(line, int(level))
            self._inputs.append(f"--modem={core.now() / 16:.4f}us:{line}={int(level)}")

    # ----- looking and poking

    def symbol(self, name):
        """The address and size of a symbol in the image."""
        return Symbol(*self._live().symbol(name))

    def _address(self, where):
        if isinstance(where, str):
            return self.symbol(where).address
        if isinstance(where, bool) or not isinstance(where, int):
            raise TypeError(f"an address is an int or a symbol's name, not {type(where).__name__}")
        if not 0 <= where < 1 << 32:
            raise ValueError(f"address {where:#x} is outside the 32-bit address space")
        return where

    def read(self, where, count=1, dtype="u32"):
        """`count` values of `dtype` from a symbol or an address, as a numpy array."""
        d = _dtype(dtype)
        if isinstance(count, bool) or not isinstance(count, int):
            raise TypeError(f"count is an int, not {type(count).__name__}")
        if count < 0:
            raise ValueError(f"count cannot be negative: {count}")
        address = self._address(where)
        return np.frombuffer(self._live().read(address, count * d.itemsize), dtype=d).copy()

    def write(self, where, values, dtype="u32"):
        """Writes values (of `dtype`) or bytes to a symbol or an address."""
        data = bytes(values) if isinstance(values, (bytes, bytearray)) else np.asarray(values, dtype=_dtype(dtype)).tobytes()
        self._live().write(self._address(where), data)

    def regs(self, block):
        """A block's registers by name, with the fields decoded as the debugger's monitor regs
        shows them: board.regs("uart")["LCR"].fields."""
        return {name: Register(at, v, wo, dict(f)) for name, at, v, wo, f in self._live().regs(block)}

    @property
    def pins(self):
        """The names of the wires a test can wait on (the waveform file's)."""
        return self._live().pins()

    def pin(self, name):
        """A wire's level now."""
        return int(self._live().pin(name))

    # ----- states and results

    def save_state(self):
        """The board's state now, as the bytes of a --save-state file."""
        return self._live().save_state()

    @property
    def figures(self):
        """The run's figures under the JSON report's names."""
        return self._live().figures()

    def spectra(self):
        """What the firmware holds in its X, Y and Z spectra now: a 3 x 256 array."""
        return np.array(self._live().spectra(), dtype=np.uint32)

    def readout(self):
        """Whether the firmware's three buffers hold what the sensor sent for its last capture,
        under the JSON report's names (matching, values, finding, worst); None before one."""
        return self._live().readout()

    @property
    def notes(self):
        return self._live().notes()

    @property
    def faults(self):
        return self._live().faults()

    @property
    def fault_status(self):
        """Each fault as the core's fault status registers tell it, with where it happened."""
        return self._live().fault_status()

    @property
    def itm(self):
        """The bytes the firmware has sent through ITM stimulus port 0."""
        return self._live().itm()

    def replay_command(self, state_file=None, tool=None):
        """The varnek-run command that runs this board again with what it was given, from reset or
        from `state_file` (saved at its start), under gdb."""
        tool = tool or os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools",
                                    "varnek-run")
        cmd = [os.path.normpath(tool), self._live().image_path, *self._options]
        if state_file:
            cmd.append(f"--load-state={state_file}")
        return cmd + self._inputs + ["--gdb", "0"]
