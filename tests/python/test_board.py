# The board from Python, held against the run command on the same work: what one says, the other
# must say too, to the character and the tick.
import _thread
import json
import os
import re
import subprocess
import threading

import numpy as np
import pytest

import varnek

TOOL = os.environ["VARNEK_RUN"]


def tool(tmp_path, *args):
    """The run command's JSON report, spectra and status for the same options."""
    out, js = tmp_path / "s.csv", tmp_path / "r.json"
    p = subprocess.run([TOOL, "--no-plot", "--out", str(out), "--json", str(js), *args], capture_output=True,
                       text=True)
    report = json.loads(js.read_text()) if js.exists() else None
    spectra = np.loadtxt(out, delimiter=",", skiprows=1, dtype=np.int64)[:, 1:].T if out.exists() else None
    return p, report, spectra


def test_boot_matches_the_tool(tmp_path):
    p, report, spectra = tool(tmp_path)
    assert p.returncode == 0, p.stderr
    with varnek.Board() as b:
        m = b.console.expect(rb"Product ID: ([0-9A-F]{4})\n", timeout="1s")
        line = report["console_lines"][0]
        assert m.group().decode() == line["text"] == "Product ID: 0A51\n"
        assert m.ticks == round(line["end_us"] * 16)
        stop = b.run_until(idle=True)
        assert stop.reason == "idle" and stop.symbol == "main"
        assert stop.ticks == round(report["idle_us"] * 16)
        for name in ("instructions", "cycles", "spi_frames", "interrupts", "stack_bytes"):
            assert b.figures[name] == report[name], name
        assert b.figures["idle_us"] == report["idle_us"]
        assert (b.spectra() == spectra).all()
        assert (b.read("YAxisBuffer", 256, "u32") == spectra[1]).all()
        assert b.console.text == report["console"]
        assert b.readout() == report["readout"] and report["readout"]["matching"] == 768


def test_coverage_and_profile_are_the_tools_for_the_same_run(tmp_path):
    p, _, _ = tool(tmp_path, "--coverage", str(tmp_path / "tool.info"), "--profile", str(tmp_path / "tool.out"))
    assert p.returncode == 0, p.stderr
    with varnek.Board(coverage=tmp_path / "board.info", profile=tmp_path / "board.out") as b:
        b.run_until(idle=True)
    assert (tmp_path / "board.info").read_bytes() == (tmp_path / "tool.info").read_bytes()
    # The board runs in other slices than the tool: a call's cycles must not depend on where a
    # slice ended.
    assert (tmp_path / "board.out").read_bytes() == (tmp_path / "tool.out").read_bytes()


def test_options_reach_the_board_and_are_refused_in_the_tools_words(tmp_path):
    with varnek.Board(product_id=0x1234, capture_time=0.05, max_time="2s") as b:
        # A match completes as soon as it can: the line's end makes it wait for all four digits.
        assert b.console.expect(rb"ID: (\w+)\n", timeout="1s").group(1) == b"1234"
        assert b.run_until(idle=True).time < 0.5
    p, _, _ = tool(tmp_path, "--product-id", "12345")
    message = p.stderr.strip().removeprefix("varnek-run: ")
    with pytest.raises(ValueError, match=re.escape(message)):
        varnek.Board(product_id="12345")
    with pytest.raises(ValueError, match=r"bad product identifier '0x12345': give one to four hexadecimal digits"):
        varnek.Board(product_id=0x12345)
    with pytest.raises(FileNotFoundError, match="nothing.elf"):
        varnek.Board(str(tmp_path / "nothing.elf"))
    with pytest.raises(ValueError, match="give --spectra or --vibration, not both"):
        varnek.Board(spectra="a.csv", vibration="b.wav")
    with pytest.raises(ValueError, match="sensor fault"):
        varnek.Board(sensor_fault="melted")
    with pytest.raises(FileNotFoundError, match="cannot write the waveform trace"):
        varnek.Board(vcd=tmp_path / "no" / "trace.vcd")


def test_the_waveform_file_is_the_tools_and_appears_only_when_the_board_closes(tmp_path):
    p, report, _ = tool(tmp_path, "--vcd", str(tmp_path / "tool.vcd"))
    assert p.returncode == 0, p.stderr
    b = varnek.Board(vcd=tmp_path / "board.vcd")
    b.run_until(idle=True)
    assert not (tmp_path / "board.vcd").exists()
    b.close()
    assert (tmp_path / "board.vcd").read_bytes() == (tmp_path / "tool.vcd").read_bytes()


def test_the_console_matches_across_reads_and_fails_in_virtual_time():
    with varnek.Board() as b:
        first = b.console.expect("Product", timeout="1s")
        rest = b.console.expect_exact(" ID: 0A51\n")  # what the first match left
        assert first.ticks + 10 * varnek._varnek.CHAR_TICKS < rest.ticks == 5344856  # the line's end, as the tool has it
        # What a match took is not matched again; the timeout is virtual time from the wait's start.
        with pytest.raises(varnek.Timeout, match=r"'Product' not seen .* at 434\.053 ms"):
            b.console.expect("Product", timeout="100ms")
        assert b.time == pytest.approx(rest.time + 0.1)
    with varnek.Board() as b:
        with pytest.raises(varnek.Unexpected, match="Product"):
            b.console.expect("never", timeout="1s", not_matching="Product")
        assert b.time < 0.34  # at once, not at the timeout


def test_a_typed_byte_reaches_the_firmware_and_replays_in_the_tool(tmp_path):
    with varnek.Board() as b:
        b.run_until(idle=True)
        assert b.read("ucComRx", 1, "u8")[0] == 0
        b.console.write(b"K")
        entry = b.run_until(symbol="UART_Int_Handler")
        assert entry.reason == "breakpoint" and b.registers["pc"] == b.symbol("UART_Int_Handler").address & ~1
        b.run_until(idle=True)
        assert b.read("ucComRx", 1, "u8")[0] == ord("K")
        interrupts = b.figures["interrupts"]
        replay = [a for a in b.replay_command() if a not in ("--gdb", "0")][2:]
    p, report, _ = tool(tmp_path, *replay)
    assert p.returncode == 0, p.stderr
    assert report["interrupts"] == interrupts == 19


def test_waits_stop_at_the_instruction_where_it_happened():
    with varnek.Board() as b:
        rose = b.run_until(pin=("sensor_busy", 1))
        assert b.pin("sensor_busy") == 1
        fell = b.run_until(pin=("sensor_busy", 0))
        assert fell.ticks > rose.ticks
    with varnek.Board() as b:  # a tick before, the wire had not risen
        b.run_until(time=(rose.ticks - 1) / varnek.TICKS_PER_SECOND)
        assert b.pin("sensor_busy") == 0
        assert b.run_until(pin=("sensor_busy", 1)).ticks == rose.ticks
    with varnek.Board(max_time="100ms") as b:
        with pytest.raises(varnek.Timeout, match="no idle"):
            b.run_until(idle=True)
        assert b.run("1s").reason == "max-time" and b.time == pytest.approx(0.1)


def test_a_fork_of_a_state_runs_as_the_run_from_reset():
    def finish(b, typed):
        b.console.write(typed)
        b.run_until(idle=True)
        return b.figures, b.read("ucComRx", 1, "u8")[0], b.time

    with varnek.Board() as b:
        b.run_until(idle=True)
        b.run("50ms")
        state = b.save_state()
    with varnek.Board.from_state(state) as one, varnek.Board.from_state(state) as two:
        assert one.time == two.time == pytest.approx(0.86794025)
        a, z = finish(one, b"a"), finish(two, b"z")
    for typed, forked in ((b"a", a), (b"z", z)):
        with varnek.Board() as fresh:
            fresh.run_until(idle=True)
            fresh.run("50ms")
            assert finish(fresh, typed) == forked
    assert a[1] == ord("a") and z[1] == ord("z")
    with pytest.raises(ValueError, match="another --product-id|different --product-id"):
        varnek.Board.from_state(state, product_id=0x1111)
    with pytest.raises(ValueError, match="checksum|ends early"):
        varnek.Board.from_state(state[:-3] + b"xyz")


def tool_stop(stderr):
    """The report's lines that say where and how a run ended, and its figures."""
    return [l for l in stderr.splitlines() if re.match(r"(outcome|stopped|instructions|cycles|SPI frames|interrupts) ", l)]


@pytest.mark.parametrize("kind", ["busy-stuck", "detached", "miso-low"])
def test_a_sensor_fault_during_the_capture_is_the_tools_fault_at_that_time(tmp_path, kind):
    with varnek.Board(max_time="1s", vcd=tmp_path / "board.vcd") as b:
        b.console.expect(b"Product ID: 0A51\n", timeout="1s")
        b.run_until(pin=("sensor_busy", 1))  # the capture has started
        b.run("20ms")
        at = b.time
        b.sensor.fault(kind)
        with pytest.raises(ValueError, match="already has a fault"):
            b.sensor.fault("miso-high")
        try:
            b.run_until(idle=True)
        except varnek.Timeout:
            pass
        figures, spectra, replay = b.figures, b.spectra(), b.replay_command()
        if kind == "busy-stuck":  # the capture never finished
            assert b.readout() is None
        else:  # read over a dead line, or not read at all: every value differs
            assert b.readout()["matching"] == 0
        state = b.save_state()
    assert f"--sensor-fault={kind}@{at * 1e6:.4f}us" in replay
    p, _, csv = tool(tmp_path, "--max-time", "1s", f"--sensor-fault={kind}@{at * 1e6:.4f}us", "--vcd",
                     str(tmp_path / "tool.vcd"))
    report = dict(l.split(None, 1) if " " in l else (l, "") for l in tool_stop(p.stderr))
    assert int(report["instructions"]) == figures["instructions"]
    assert int(report["interrupts"].split()[0]) == figures["interrupts"]
    if kind == "miso-low":  # the readout goes on, and reads zeros from then on
        assert p.returncode == 0 and (csv == spectra).all()
        # The wires, edge for edge (a failing run writes none): the fault came at the same tick.
        assert (tmp_path / "board.vcd").read_bytes() == (tmp_path / "tool.vcd").read_bytes()
    else:
        assert p.returncode == 1 and "the busy line never fell" in report["outcome"]
    # The state after the fault loads on a board given that fault, and only there.
    with pytest.raises(ValueError, match="different --sensor-fault"):
        varnek.Board.from_state(state, max_time="2s")
    with varnek.Board.from_state(state, max_time="2s", sensor_fault=f"{kind}@{at * 1e6:.4f}us") as again:
        assert again.figures == figures


def test_registers_show_the_fields_the_firmware_programmed():
    with varnek.Board() as b:
        b.run_until(idle=True)
        uart = b.regs("uart")
        lcr = uart["COMLCR"]
        assert lcr.address == 0x4000500C
        assert lcr.fields["WLS"] == 3 and lcr.fields["STOP"] == 0  # 8N1
        assert uart["COMIEN"].fields["ERBFI"] == 1  # the receive interrupt is on
        with pytest.raises(ValueError, match="no block nothing: the board has .*uart"):
            b.regs("nothing")


def test_misuse_is_refused_and_the_board_stays_usable():
    b = varnek.Board()
    cases = [
        (lambda: b.read("XAxisBuffer", "many"), TypeError, "count is an int"),
        (lambda: b.read("XAxisBuffer", 1 << 40), ValueError, "more than the board's memory"),
        (lambda: b.read(0x30000000, 4), ValueError, "no memory at 0x30000000"),
        (lambda: b.read(1 << 32, 1), ValueError, "outside the 32-bit address space"),
        (lambda: b.read("NoSuchSymbol", 1), KeyError, "no symbol NoSuchSymbol"),
        (lambda: b.read("XAxisBuffer", 1, "str"), TypeError, "dtype"),
        (lambda: b.run(-1), ValueError, "negative"),
        (lambda: b.run([1]), TypeError, "duration"),
        (lambda: b.run("ten"), ValueError, "ten"),
        (lambda: b.run_until(), TypeError, "exactly one"),
        (lambda: b.registers["r99"], ValueError, "no core register r99"),
        (lambda: b.console.expect(12), TypeError, "pattern"),
        (lambda: b.console.write(12), TypeError, "bytes or str"),
        (lambda: b.line_error("smudge"), ValueError, "smudge"),
        (lambda: b.modem(XYZ=1), ValueError, "XYZ"),
        (lambda: b.pin("nowire"), ValueError, "no wire nowire"),
    ]
    for call, kind, message in cases:
        with pytest.raises(kind, match=message):
            call()
    assert b.run_until(idle=True).reason == "idle"
    b.close()
    with pytest.raises(ValueError, match="closed"):
        b.run("1ms")
    with pytest.raises(ValueError, match="closed"):
        b.console.text


def test_a_running_board_refuses_another_thread():
    with varnek.Board(max_time="86400s") as b:
        b.run_until(idle=True)
        b.console.write(b"x" * 100_000)
        refused = []
        started = threading.Event()

        def poke():
            started.wait()
            while not refused:
                try:
                    b.read("ucComRx", 1, "u8")
                except ValueError as e:
                    refused.append(str(e))

        t = threading.Thread(target=poke)
        t.start()
        started.set()
        b.run("9s")  # the bytes take 8.7 s of the line: a second of wall, the interpreter free
        refused.append("") if not refused else None
        t.join()
        assert refused[0] == "the board is running in another thread"
        assert b.figures["interrupts"] == 18 + 100_000


def test_ctrl_c_stops_a_long_run_and_leaves_the_board_usable():
    with varnek.Board(max_time="86400s") as b:
        b.run_until(idle=True)
        b.console.write(b"x" * 500_000)  # 43 s of the line: every byte wakes the firmware
        timer = threading.Timer(0.05, _thread.interrupt_main)
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            b.run("50s")
        timer.join()
        assert b.time < 40
        # It goes on from there: a byte each character time, as before.
        at, served = b.time, b.figures["interrupts"]
        assert b.run("10ms").reason == "time" and b.time == pytest.approx(at + 0.01)
        assert b.figures["interrupts"] - served in (115, 116)  # 10 ms / 86.8 us
        assert b.read("ucComRx", 1, "u8")[0] == ord("x")
