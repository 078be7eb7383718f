#!/usr/bin/env bash
# Nothing a user has is lost, and every bad input gets its own answer: the console link, outputs
# through links, on a full disk and with their modes, the all-or-nothing commit, recordings that
# never end or lie, signals, the debugger stub under hostile packets, and strict values. Each case
# is a row: what the user does, the exit status, the line that says why, and what is left on disk.
set -u
tool="$(realpath "$1")"
source "$(dirname "$(realpath "$0")")/../common.sh"
root=0
[ "$(id -u)" -eq 0 ] && root=1

# expect STATUS PATTERN ARGS...: exits with STATUS and its last line on stderr matches PATTERN.
expect() {
  local status="$1" pattern="$2"
  shift 2
  "$tool" --no-plot "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" -eq "$status" ] || fail "$* exited $got, expected $status: $(tail -1 err.txt)"
  tail -1 err.txt | grep -q -- "$pattern" || fail "$*: '$(tail -1 err.txt)' lacks '$pattern'"
}
# No temporary or backup file of ours is left in the directory.
no_leftovers() { [ -z "$(ls -A "${1:-.}" | grep -E '^\..*\.(tmp|old)\.')" ] || fail "$2: left behind: $(ls -A "${1:-.}" | grep '^\.')"; }
# wait_for FILE PATTERN: until the file has a line matching PATTERN (10 s at most).
wait_for() { for _ in $(seq 500); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.02; done; return 1; }

echo KEEP >keep.txt
printf 'until grep -q "^board: idle" err.txt; do sleep 0.02; done\n' >idle.sh
mkdir emptydir ro
chmod a-w ro
fw="$(dirname "$tool")/../firmware/firmware.elf"
cp "$fw" image.elf
cp image.elf image.orig

# --- The console link is made only where nothing is, and removed at every exit.
expect 2 "console link keep.txt exists (a file)" --console pty --console-link keep.txt --max-time 1s
[ "$(cat keep.txt)" = KEEP ] || fail "the console link replaced a file"
expect 2 "console link emptydir exists (a directory)" --console pty --console-link emptydir --max-time 1s
[ -d emptydir ] || fail "the console link removed a directory"
expect 2 "exists (a file)" image.elf --console pty --console-link image.elf --max-time 1s
cmp -s image.elf image.orig || fail "the console link replaced the firmware image"
expect 2 "console link .*: No such file or directory" --console pty --console-link missing/link --max-time 1s
ln -s /dev/pts/999999 stale  # what a killed run leaves: a link into /dev/pts to a terminal that is gone
"$tool" --no-plot --console pty --console-link stale --max-time 1s --out s0.csv >/dev/null 2>err.txt ||
  fail "a stale console link was not taken over: $(tail -1 err.txt)"
[ ! -e stale ] && [ ! -L stale ] || fail "the run left its console link"

# --- Signals: each ends the run with its report, its status, no output replaced, nothing left.
echo old >kept.csv
signal_case() {  # NAME STATUS WHEN_LINE ARGS...
  local name="$1" status="$2" ready="$3"
  shift 3
  rm -f err.txt
  # A background job of a script starts with SIGINT ignored; a user's run does not.
  env --default-signal=INT "$tool" --no-plot --out kept.csv --vcd trace.vcd "$@" >/dev/null 2>err.txt &
  local pid=$!
  wait_for err.txt "$ready" || fail "$name: the run never said '$ready': $(cat err.txt)"
  kill -"$name" "$pid"
  wait "$pid"
  local got=$?
  [ "$got" -eq "$status" ] || fail "SIG$name ended the run with $got, not $status: $(tail -1 err.txt)"
  tail -1 err.txt | grep -q "interrupted (SIG$name) at [0-9.]* ms of virtual time" || fail "SIG$name: $(tail -1 err.txt)"
  grep -q "^outcome        the run was interrupted" err.txt || fail "SIG$name: no report"
  [ "$(cat kept.csv)" = old ] || fail "SIG$name: the spectra file was replaced"
  [ ! -e trace.vcd ] || fail "SIG$name: a waveform file was put in place"
  no_leftovers . "SIG$name"
}
signal_case INT 130 '^console: ' --console pty --console-link link --max-time 20s
[ ! -L link ] || fail "SIGINT left the console link"
signal_case TERM 143 '^console: 127.0.0.1:' --console tcp:0 --capture-time 30s --max-time 60s
signal_case HUP 129 '^gdb: listening' --gdb 0
# A SIGINT the shell set to be ignored, as for a background job, stays ignored.
rm -f err.txt
(trap '' INT; exec "$tool" --no-plot --out kept.csv --console tcp:0 --max-time 20s >/dev/null 2>err.txt) &
pid=$!
wait_for err.txt '^console: ' || fail "ignored SIGINT: the run never started"
kill -INT "$pid"
kill -TERM "$pid"
wait "$pid"
[ $? -eq 143 ] || fail "an ignored SIGINT stopped the run"
# A signal while the outputs are put in place: none stays, those already renamed over old files
# are restored, and the status is the signal's. The run is held by a debugger at the second
# rename, where the signal comes; the third output then finds it and undoes the two.
echo old >commit.csv
echo old >commit.json
# (LeakSanitizer cannot work under a debugger: off for this run in the sanitizer pass.)
ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" gdb-multiarch -q -nx -batch -ex 'set breakpoint pending on' -ex 'break rename' -ex run -ex continue \
  -ex delete -ex 'signal SIGTERM' --args "$tool" --no-plot --out commit.csv --json commit.json --log commit.log \
  >gdb-commit.txt 2>&1
grep -q 'exited with code 0217' gdb-commit.txt || fail "a SIGTERM during the commit did not exit 143: $(grep -E 'exited|varnek-run' gdb-commit.txt)"
grep -q '^varnek-run: stopped by SIGTERM before the outputs were in place: none was written or replaced' gdb-commit.txt ||
  fail "the commit's stop: $(grep varnek-run gdb-commit.txt)"
[ "$(cat commit.csv)" = old ] && [ "$(cat commit.json)" = old ] && [ ! -e commit.log ] ||
  fail "outputs left in place after the stop: $(head -c 40 commit.csv) $(head -c 40 commit.json) $(ls commit.log 2>&1)"
no_leftovers . "the stopped commit"

# The bound reached while the sensor captures says so, rather than blaming the busy line.
expect 1 "no idle within 1s of virtual time: the sensor was still capturing (its busy line falls at 10334.[0-9]* ms)" \
  --capture-time 10s --max-time 1s --out kept.csv

# --- Outputs through links, into places that cannot take them, with their modes.
ln -s /nonexistent/dir/x.csv dangling.csv
expect 2 "dangling.csv: cannot write the spectra: it links to /nonexistent/dir/x.csv, and the directory /nonexistent/dir does not exist" \
  --out dangling.csv
[ -L dangling.csv ] && [ "$(readlink dangling.csv)" = /nonexistent/dir/x.csv ] || fail "the dangling link was replaced"
ln -s /nonexistent/r.json j.json
expect 2 "j.json: cannot write the JSON report: it links to /nonexistent/r.json" --out s1.csv --json j.json
[ ! -e s1.csv ] || fail "a refused run wrote the spectra"
ln -s later.csv ahead.csv  # a link to a file not made yet, in a directory that exists: followed
"$tool" --no-plot --out ahead.csv >/dev/null 2>&1 || fail "a link to a file yet to be made was refused"
[ -L ahead.csv ] && [ "$(wc -l <later.csv)" -eq 257 ] || fail "the link to a file yet to be made was not followed"
# A relative link is followed from its own directory, wherever the run is started: through two
# links, one in a folder of its own.
mkdir -p far/deep && ln -s deep/target.csv far/hop.csv && ln -s far/hop.csv here.csv
"$tool" --no-plot --out here.csv >/dev/null 2>&1 || fail "a relative link to a relative link was refused"
[ -L here.csv ] && [ -L far/hop.csv ] && [ "$(wc -l <far/deep/target.csv)" -eq 257 ] && [ ! -e deep ] && [ ! -e target.csv ] ||
  fail "relative links were followed from the wrong directory: $(find . -name target.csv)"
ln -s loop1 loop2 && ln -s loop2 loop1
expect 2 "loop1: cannot write the spectra: a loop of symbolic links" --out loop1
if [ "$root" -eq 0 ]; then
  expect 2 "cannot write the spectra in .*ro" --out ro/s.csv
  echo old >rotarget.csv && ln -s ro/x.csv into-ro.csv
  expect 2 "into-ro.csv: cannot write the spectra in" --out into-ro.csv
fi
echo old >readonly.csv && chmod 444 readonly.csv
"$tool" --no-plot --out readonly.csv >/dev/null 2>&1 || fail "a read-only output file was refused"
[ "$(stat -c %a readonly.csv)" = 444 ] && [ "$(wc -l <readonly.csv)" -eq 257 ] ||
  fail "the read-only output came back with mode $(stat -c %a readonly.csv)"
no_leftovers . "outputs"

# --- A full disk: a file-size limit makes writes fail; nothing is replaced, nothing is left.
echo old >full.csv
full_case() {  # LIMIT_KIB NAME ARGS...: a run that cannot write everything
  local limit="$1" name="$2"
  shift 2
  (ulimit -f "$limit"; exec "$tool" --out full.csv "$@" >/dev/null 2>err.txt)
  local got=$?
  [ "$got" -eq 2 ] || fail "$name with $limit KiB: exited $got: $(tail -1 err.txt)"
  tail -1 err.txt | grep -q "cannot write the" || fail "$name: $(tail -1 err.txt)"
  [ "$(cat full.csv)" = old ] || fail "$name: the spectra file was replaced"
  no_leftovers . "$name"
}
full_case 40 "a PNG plot" --plot full.png
[ ! -e full.png ] || fail "a truncated PNG was put in place"
full_case 20 "an SVG plot" --plot full.svg
[ ! -e full.svg ] || fail "a truncated SVG was put in place"
full_case 2 "the spectra" --no-plot
full_case 4 "a JSON report" --no-plot --json full.json
full_case 64 "an access log" --no-plot --log full.log
full_case 64 "a waveform file" --no-plot --vcd full.vcd
# The plot needs no temporary file elsewhere: a TMPDIR that cannot be written changes nothing.
TMPDIR="$work/ro/none" "$tool" --out tmpdir.csv --plot tmpdir.png >/dev/null 2>err.txt || fail "TMPDIR: $(tail -1 err.txt)"
[ "$(tail -c 8 tmpdir.png | od -An -tx1 | tr -d ' \n')" = 49454e44ae426082 ] || fail "the plot ends without its IEND chunk"

# --- All or nothing: an output whose path became a directory during the run fails the commit;
# the one already put in place over a file is restored, and the new one that replaced nothing goes.
echo old-spectra >both.csv && echo old-json >both.json
rm -f link err.txt fresh.vcd
"$tool" --no-plot --console pty --console-link link --max-time 20s --vcd fresh.vcd --out both.csv --json both.json >/dev/null 2>err.txt &
pid=$!
wait_for err.txt '^console: ' || fail "commit: the run never started"
rm both.json && mkdir both.json
# A client reads the line and hangs up once the firmware idles.
timeout 20 socat -u "$work/link,raw,echo=0" "SYSTEM:head -c 17 >/dev/null; sh idle.sh"
wait "$pid"
[ $? -eq 2 ] || fail "a failed commit exited $?"
tail -1 err.txt | grep -q "both.json: cannot put the JSON report in place: Is a directory; restored fresh.vcd, both.csv" ||
  fail "the commit's message: $(tail -1 err.txt)"
[ "$(cat both.csv)" = old-spectra ] || fail "the spectra put in place before the failure were not restored"
[ ! -e fresh.vcd ] || fail "the new waveform file put in place before the failure was left there"
no_leftovers . "commit"

# --- Recordings: regular files of bounded size, rates and samples that make sense.
ln -s /dev/zero zero.csv
mkfifo fifo.wav
mkdir dir.csv
truncate -s 300M big.csv
printf 't,x,y,z\n0,0,0,0\n1000000,0,0,0\n2000000,0,0,0\n' >sparse.csv
python3 - <<'PY'
import math, struct
def csv(name, rows):
    open(name, "w").write("t,x,y,z\n" + "".join("%.9f,%s,0.1,0.2\n" % r for r in rows))
n = 2200
csv("even.csv", [(i / 5120, "%.4f" % math.sin(i / 10)) for i in range(n)])
csv("OK.CSV", [(i / 5120, "%.4f" % math.sin(i / 10)) for i in range(n)])
csv("twice.csv", [((i // 2) / 5120, "0") for i in range(n)])
csv("backwards.csv", [(i / 5120 if i != 100 else 0.001, "0") for i in range(n)])
csv("uneven.csv", [(i / 5120 + (0.0001 if i == 500 else 0), "0") for i in range(n)])
csv("nan.csv", [(i / 5120, "nan" if i == 1000 else "0") for i in range(n)])
csv("huge.csv", [(i / 5120, "1e308" if i == 7 else "0") for i in range(n)])
def wav(name, rate_field, samples):
    data = b"".join(struct.pack("<fff", *s) for s in samples)
    fmt = struct.pack("<HHIIHH", 3, 3, rate_field, (rate_field * 12) & 0xFFFFFFFF, 12, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    open(name, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
wav("nan.wav", 5120, [(float("nan") if i == 1234 else 0.0, 0.0, 0.0) for i in range(2200)])
wav("rate0.wav", 0, [(0.0, 0.0, 0.0)] * 10)
wav("rate4g.wav", 4000000000, [(0.0, 0.0, 0.0)] * 10)
PY
expect 2 "zero.csv: is a device, not a recording file" --vibration zero.csv
expect 2 "fifo.wav: is a FIFO, not a recording file" --vibration fifo.wav
expect 2 "dir.csv: is a directory, not a recording file" --vibration dir.csv
expect 2 "big.csv: larger than a recording may be (256 MiB)" --vibration big.csv
expect 2 "sparse.csv: sample rate 1e-06 Hz, outside the 1 Hz to 1 MHz" --vibration sparse.csv
expect 2 "twice.csv line 3: t 0 s does not follow the row before (0 s); t must increase" --vibration twice.csv
expect 2 "backwards.csv line 102: t 0.001 s does not follow" --vibration backwards.csv
expect 2 "uneven.csv: the t column is not evenly spaced: the step before row 501" --vibration uneven.csv
expect 2 "nan.csv line 1002: x is not a number (NaN)" --vibration nan.csv
expect 2 "huge.csv line 9: x is 1e+308 g, beyond the +/-1000 g" --vibration huge.csv
expect 2 "nan.wav: sample 1234 of the X channel is not a number (NaN)" --vibration nan.wav
expect 2 "rate0.wav: sample rate 0 Hz, outside" --vibration rate0.wav
expect 2 "rate4g.wav: sample rate 4e+09 Hz, outside" --vibration rate4g.wav
"$tool" --no-plot --vibration OK.CSV --out okcsv.csv >/dev/null 2>err.txt || fail "OK.CSV was not read as CSV: $(tail -1 err.txt)"
"$tool" --no-plot --vibration even.csv --out even.out >/dev/null 2>err.txt || fail "an even CSV was refused: $(tail -1 err.txt)"

# --- Values: strict, and what a problem is called.
for opt in --json --log --plot --console --console-link --sensor-fault --capture-time --gdb --vibration; do
  expect 2 "$opt needs a value, not an empty one" "$opt" ""
done
expect 2 "bad gdb port ' 41012'" --gdb " 41012"
expect 2 "duration '1000000000s' is longer than the board runs: at most 86400s" --max-time 1000000000s
expect 2 "the console input at 500.000 ms and the console input at 500.000 ms overlap" --input 500ms:x --input 500ms:y
expect 2 "the console input at 500.000 ms and the line error at 500.000 ms overlap" --input 500ms:x --line-error 500ms:framing
expect 2 "the line error at 600.000 ms and the line error at 600.000 ms overlap" --line-error 600ms:parity --line-error 600ms:break
# A port in use is the machine's problem, not the firmware's.
"$tool" --no-plot --gdb 0 --out busy.csv >/dev/null 2>err.txt &
pid=$!
wait_for err.txt '^gdb: listening' || fail "no listener for the port-in-use case"
port=$(sed -n 's/^gdb: listening on 127.0.0.1:\([0-9]*\)$/\1/p' err.txt)
cp err.txt first.txt
expect 2 "gdb: cannot listen on 127.0.0.1:$port" --gdb "$port"
kill -TERM "$pid"
wait "$pid"

# --- The debugger stub checks lengths and ranges before it touches anything.
rm -f err.txt
"$tool" --no-plot --gdb 0 --out stub.csv >/dev/null 2>err.txt &
pid=$!
wait_for err.txt '^gdb: listening' || fail "stub: no listener"
port=$(sed -n 's/^gdb: listening on 127.0.0.1:\([0-9]*\)$/\1/p' err.txt)
exec 3<>"/dev/tcp/127.0.0.1/$port"
packet() { printf '$%s#%s' "$1" "$(printf '%s' "$1" | od -An -tu1 -v | tr -s ' ' '\n' | awk '{ s += $1 } END { printf "%02x", s % 256 }')"; }
ask() { printf '%s' "$(packet "$1")" >&3; IFS= read -r -t 5 -d '#' r <&3; IFS= read -r -t 5 -N 2 _ <&3; echo "${r#*\$}"; }
ask QStartNoAckMode >/dev/null
[ "$(ask 'qCRC:0,ffffffff')" = E01 ] || fail "qCRC over 4 GB was not refused"
[ "$(ask 'vFlashErase:0,ffffffff')" = E01 ] || fail "a flash erase over 4 GB was not refused"
[ "$(ask 'vFlashErase:e000e000,400')" = E01 ] || fail "a flash erase of the system control space was not refused"
[ "$(ask 'me000e100,4')" = 00000000 ] || fail "the erase reached the system control space"
for i in $(seq 0 63); do r=$(ask "Z2,$(printf '%x' $((0x20000400 + 4 * i))),4"); [ "$r" = OK ] || fail "watchpoint $i: $r"; done
[ "$(ask 'Z2,20000600,4')" = E01 ] || fail "a 65th watchpoint was accepted"
# SP outside RAM: the core cannot take the exception for a bad fetch; the debugger gets a stop,
# not a lost session.
ask "P0d=fcffffff" >/dev/null
ask "P0f=00000030" >/dev/null
r=$(ask c)
grep -q '^T0b' <<<"$r" || fail "a fetch from nowhere did not stop with SIGSEGV: $r"
r=$(ask C0b)
grep -q '^T0b' <<<"$r" || fail "a core that cannot stack its frame did not stop with SIGSEGV: $r"
grep -q '^T0b' <<<"$(ask '?')" || fail "the session was lost after the lock-up"
printf '%s' "$(packet k)" >&3
exec 3>&-
wait "$pid"
[ $? -eq 3 ] || fail "the stub session did not end as killed"

finish "keep"
