#!/usr/bin/env bash
# A state saved at 400 ms and loaded gives the run it came from: the same spectra, JSON figures and
# report figures, with the console and the waveforms from 400 ms on. A state is refused, with one
# line and nothing written, on another image, other board options or another format, and an
# existing file the run was pointed at stays as it was.
tool="$(realpath "$1")"
image="$(realpath "$2")"
other="$(realpath "$3")"
source "$(dirname "$0")/../common.sh"

figures() { grep -E '^(idle in main|instructions|cycles|SPI frames|interrupts|stack) ' "$1"; }

"$tool" --no-plot --out whole.csv --json whole.json --vcd whole.vcd --save-state at400.state --save-at 400ms \
  --input 410ms:abc >whole.out 2>whole.txt || fail "saving run exited $?: $(tail -1 whole.txt)"
grep -q '^state          at400.state (at 400.000 ms, [0-9]* bytes)' whole.txt || fail "no state line: $(grep state whole.txt)"
"$tool" --no-plot --out rest.csv --json rest.json --vcd rest.vcd --load-state at400.state --input 410ms:abc \
  >rest.out 2>rest.txt || fail "loaded run exited $?: $(tail -1 rest.txt)"
grep -q '^started from   at400.state' rest.txt || fail "the report does not say where the run started"
cmp -s whole.csv rest.csv || fail "the spectra differ: $(diff whole.csv rest.csv | head -3)"
[ "$(figures whole.txt)" = "$(figures rest.txt)" ] || fail "the report's figures differ: $(diff <(figures whole.txt) <(figures rest.txt))"
[ "$(cat whole.out)" = "Product ID: 0A51" ] || fail "the whole run's console: $(cat whole.out)"
[ ! -s rest.out ] || fail "the loaded run printed what came before 400 ms: $(cat rest.out)"
python3 - whole.json rest.json <<'PY' || fail "the JSON differs"
import json, sys
a, b = (json.load(open(f)) for f in sys.argv[1:])
skip = {"console", "console_lines", "wall_ms", "wall_time_ms", "fast_forwarded"}
diff = [k for k in a if k not in skip and a[k] != b.get(k)]
if diff or a["console"] != "Product ID: 0A51\n" or b["console"] != "":
    print("differs:", diff, repr(a["console"]), repr(b["console"]))
    sys.exit(1)
PY
# The loaded run's waveforms are the whole run's from 400 ms on (6,400,000 ticks of 625 units).
python3 - whole.vcd rest.vcd <<'PY' || fail "the waveforms from 400 ms differ"
import sys
def changes(path, after):
    t, out = None, []
    for line in open(path):
        line = line.strip()
        if line.startswith('#'):
            t = int(line[1:])
        elif t is not None and t > after and line and not line.startswith('$'):
            out.append((t, line))
    return out
start = 6400000 * 625
whole, rest = changes(sys.argv[1], start), changes(sys.argv[2], start)
first = next(int(l[1:]) for l in open(sys.argv[2]) if l.startswith('#'))
if first != start or not rest or whole != rest:
    print("first stamp", first, "changes", len(whole), len(rest))
    sys.exit(1)
PY

# refused NAME MESSAGE ARGS...: exit 2, one line naming the problem, the output left as it was.
refused() {
  local name="$1" message="$2"
  shift 2
  echo keep >"$name.csv"
  "$tool" --no-plot --out "$name.csv" "$@" >"$name.out" 2>"$name.txt"
  local rc=$?
  [ "$rc" = 2 ] || fail "$name: exit $rc, not 2"
  [ "$(wc -l <"$name.txt")" = 1 ] && grep -q -- "$message" "$name.txt" || fail "$name: $(cat "$name.txt")"
  [ "$(cat "$name.csv")" = keep ] || fail "$name: the spectra file was changed"
}
refused image "at400.state: saved from a run with another image" "$other" --load-state at400.state --input 410ms:abc
refused product "saved from a run with a different --product-id" --load-state at400.state --input 410ms:abc --product-id 1234
refused input "saved from a run with a different --input at or before 400.000 ms" --load-state at400.state --input 300ms:x
refused fault "saved from a run with a different --sensor-fault" --load-state at400.state --input 410ms:abc --sensor-fault detached
refused spectra "saved from a run with the built-in machine, this one has --spectra" --load-state at400.state --input 410ms:abc --spectra whole.csv
python3 -c "
import sys
b = bytearray(open('at400.state', 'rb').read()); b[19] = 9
open('format.state', 'wb').write(b)"
refused format "a saved state of format 9, this simulator reads format 4" --load-state format.state --input 410ms:abc
python3 -c "
b = bytearray(open('at400.state', 'rb').read()); b[19] = 1
open('older.state', 'wb').write(b)"
refused older "a saved state of format 1, this simulator reads format 4" --load-state older.state --input 410ms:abc
head -c 300 at400.state >short.state
refused short "short.state: the saved state is damaged" --load-state short.state --input 410ms:abc
refused notastate "whole.csv: not a saved board state" --load-state whole.csv
# Files that are no state are looked at before they are read: one line naming the path.
mkdir adir
mkfifo fifo.state
truncate -s 10G sparse.state
refused fifo "fifo.state: not a regular file" --load-state fifo.state
refused devzero "/dev/zero: not a regular file" --load-state /dev/zero
refused directory "adir: is a directory" --load-state adir
refused sparse "sparse.state: 10737418240 bytes, far larger than any saved state" --load-state sparse.state
rm -f sparse.state
# One changed byte anywhere is damage, whatever it would have meant.
python3 -c "
b = bytearray(open('at400.state', 'rb').read()); b[10181] ^= 0x40
open('damaged.state', 'wb').write(b)"
refused damaged "damaged.state: the saved state is damaged" --load-state damaged.state --input 410ms:abc
# The run's bound and --save-at against the loaded state's time, before the run.
refused bound "--max-time 300ms lies at or before the loaded state's time, 400.000 ms" --load-state at400.state --max-time 300ms
refused early "--save-at 390ms lies before the loaded state's time, 400.000 ms" --load-state at400.state --save-state x.state --save-at 390ms

# saved_at NAME EXPECTED ARGS...: the state line of the report says when it was saved.
saved_at() {
  local name="$1" at="$2"
  shift 2
  "$tool" --no-plot --out "$name.csv" --save-state "$name.state" "$@" >/dev/null 2>"$name.txt" || fail "$name: exit $?: $(tail -1 "$name.txt")"
  grep -q "^state          $name.state (at $at, " "$name.txt" || fail "$name: $(grep '^state' "$name.txt")"
}
saved_at zero "0.000 ms" --save-at 0ms
saved_at onetick "0.000 ms" --save-at 1ns
saved_at exact "123.456 ms" --save-at 123.456ms
saved_at reload "400.000 ms" --load-state at400.state --save-at 400ms
cmp -s reload.state at400.state || fail "a state loaded and saved again at once is not the same file"
# At 0 ms the state is the reset: loading it gives the whole run.
"$tool" --no-plot --out fromzero.csv --load-state zero.state >/dev/null 2>fromzero.txt || fail "from zero: $(tail -1 fromzero.txt)"
cmp -s fromzero.csv whole.csv || fail "the run from the state at 0 ms differs from the run from reset"

# A fork: given other input after the saved time, the loaded run takes that, and equals the run
# from reset with the same input.
"$tool" --no-plot --out forked.csv --json forked.json --load-state at400.state --input 450ms:xy >/dev/null 2>forked.txt ||
  fail "fork: $(tail -1 forked.txt)"
"$tool" --no-plot --out reset.csv --json reset.json --input 450ms:xy >/dev/null 2>reset.txt || fail "reset: $(tail -1 reset.txt)"
[ "$(figures forked.txt)" = "$(figures reset.txt)" ] || fail "the fork differs from the run from reset: $(diff <(figures forked.txt) <(figures reset.txt))"
# Given none, it goes on with the input the saved run had to come.
"$tool" --no-plot --out given.csv --load-state at400.state >/dev/null 2>given.txt || fail "given back: $(tail -1 given.txt)"
[ "$(figures given.txt)" = "$(figures whole.txt)" ] || fail "the input to come was not given back: $(diff <(figures given.txt) <(figures whole.txt))"

# A sensor fault is input too: one that comes after the saved time forks the run, and the fork is
# the run from reset with that fault; one that came before it shaped the state.
stopped() { grep -E '^(outcome|stopped|instructions|cycles|SPI frames|interrupts) ' "$1"; }
"$tool" --no-plot --out faultlate.csv --load-state at400.state --sensor-fault miso-high@600ms --max-time 1s   >/dev/null 2>faultlate.txt
"$tool" --no-plot --out faultlate-reset.csv --sensor-fault miso-high@600ms --max-time 1s >/dev/null 2>faultlate-reset.txt
grep -q '^outcome        the firmware reached idle' faultlate-reset.txt || fail "a fault after the readout: $(grep outcome faultlate-reset.txt)"
[ "$(stopped faultlate.txt)" = "$(stopped faultlate-reset.txt)" ] || fail "the fork with a fault differs: $(diff <(stopped faultlate.txt) <(stopped faultlate-reset.txt))"
"$tool" --no-plot --out early.csv --load-state at400.state --sensor-fault busy-stuck@500ms --max-time 1s   >/dev/null 2>early.txt
"$tool" --no-plot --out early-reset.csv --sensor-fault busy-stuck@500ms --max-time 1s >/dev/null 2>early-reset.txt
grep -q 'no idle within 1s of virtual time: the busy line never fell' early-reset.txt || fail "busy stuck at 500 ms: $(tail -1 early-reset.txt)"
[ "$(stopped early.txt)" = "$(stopped early-reset.txt)" ] || fail "the fork stuck at 500 ms differs: $(diff <(stopped early.txt) <(stopped early-reset.txt))"
refused before "saved from a run with a different --sensor-fault" --load-state at400.state --sensor-fault busy-stuck@300ms
"$tool" --no-plot --out f.csv --sensor-fault detached@300ms --save-state at400f.state --save-at 400ms --max-time 1s   >/dev/null 2>&1
[ -s at400f.state ] || fail "no state from the run with a fault at 300 ms"
refused without "saved from a run with a different --sensor-fault" --load-state at400f.state --max-time 1s
refused other "saved from a run with a different --sensor-fault" --load-state at400f.state --sensor-fault detached@350ms
"$tool" --no-plot --out f2.csv --load-state at400f.state --sensor-fault detached@300ms --max-time 1s >/dev/null 2>f2.txt
grep -q 'the sensor never answered: MISO stayed high' f2.txt || fail "the state with the sensor detached: $(tail -1 f2.txt)"

# A failing run still keeps its state at --save-at, and --save-on-failure where it ended.
"$tool" --no-plot --out fail.csv --sensor-fault busy-stuck --max-time 1s --save-state fail.state --save-at 400ms \
  --save-on-failure end.state >/dev/null 2>fail.txt
rc=$?
[ "$rc" = 1 ] || fail "failing run: exit $rc"
grep -q '^varnek-run: no idle within 1s' fail.txt || fail "the report does not say the run failed: $(grep varnek-run fail.txt)"
grep -q '^state          fail.state (at 400.000 ms' fail.txt || fail "no state at --save-at: $(grep state fail.txt)"
grep -q '^state          end.state (where the run ended, at 1000.000 ms' fail.txt || fail "no state where it ended: $(grep state fail.txt)"
[ -s fail.state ] && [ -s end.state ] && [ ! -e fail.csv ] || fail "a failing run's files: $(ls fail.* end.* 2>&1 | tr '\n' ' ')"
"$tool" --no-plot --out resumed.csv --sensor-fault busy-stuck --max-time 2s --load-state end.state >/dev/null 2>resumed.txt
grep -q '^started from   end.state' resumed.txt || fail "the failing run's end does not load: $(tail -1 resumed.txt)"
# A run that succeeds leaves --save-on-failure as it was.
echo old >spare.state
"$tool" --no-plot --out ok.csv --save-on-failure spare.state >/dev/null 2>ok.txt || fail "ok: $(tail -1 ok.txt)"
[ "$(cat spare.state)" = old ] || fail "a run that succeeded replaced --save-on-failure"

# A state the run never reaches is an error, and the file named keeps what it held.
echo old >late.state
"$tool" --no-plot --out late.csv --save-state late.state --save-at 900ms >/dev/null 2>late.txt
rc=$?
[ "$rc" = 2 ] || fail "late: exit $rc, not 2"
[ "$(tail -1 late.txt)" = "varnek-run: the run ended at 817.940 ms, before --save-at 900.000 ms: no state was saved" ] ||
  fail "late: $(tail -1 late.txt)"
[ "$(cat late.state)" = old ] || fail "the state file named was changed"
[ ! -e late.csv ] || fail "late: the spectra were put in place"
finish saved_state
