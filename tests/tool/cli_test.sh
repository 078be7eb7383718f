#!/usr/bin/env bash
# The run command under bad input, as a user would meet it: each case's exit status, its one line,
# and which files exist afterwards with what content. Then injected faults, and concurrent runs.
set -u
tool="$(realpath "$1")"
repro="$(cd "$(dirname "$0")/.." && pwd)/fuzz/reproducers"
source "$(dirname "$(realpath "$0")")/../common.sh"

# expect STATUS PATTERN ARGS...: exits with STATUS, one line on stderr matching PATTERN, nothing on
# standard output.
expect() {
  local status="$1" pattern="$2"
  shift 2
  "$tool" "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" -eq "$status" ] || fail "$* exited $got, expected $status: $(tail -1 err.txt)"
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "$*: expected one line of error, got: $(head -3 err.txt)"
  grep -q -- "$pattern" err.txt || fail "$*: '$(cat err.txt)' lacks '$pattern'"
  [ ! -s out.txt ] || fail "$*: printed on standard output"
}

echo "not an image" >text.elf
echo keep >kept.csv
printf 'bin,x,y,z\n0,1,2\n' >short.csv
valid() {  # valid FILE [FIRST-ROW]: a spectra file of 256 rows
  { [ -n "${3:-}" ] && printf '%s\n' "$3"; for k in $(seq 0 255); do echo "$k,${2:-1},2,3"; done; } >"$1"
}
valid octal.csv 00100
valid hex.csv 0x10
valid crlf.csv 7 && sed -i 's/$/\r/' crlf.csv
valid header.csv 5 "bin,x,y,z"
valid badheader.csv 5 "binary,x,y,z"
mkdir adir ro && chmod a-w ro
cp "$tool" notarm.elf 2>/dev/null

# Options, values, images.
expect 2 "cannot open" /nonexistent/firmware.elf
expect 2 "not an ELF file" text.elf
expect 2 "not a 32-bit little-endian ARM ELF" /bin/true
expect 2 "unreadable program header count" "$repro/elf/phnum-xnum-past-end.elf"
# The image must hold the three buffers, 256 words each, in RAM: refused by name otherwise.
fw="$(dirname "$tool")/../firmware/firmware.elf"
arm-none-eabi-objcopy --strip-symbol=XAxisBuffer "$fw" nobuf.elf
arm-none-eabi-objcopy --strip-symbol=YAxisBuffer --add-symbol YAxisBuffer=0x100,global,object "$fw" flashbuf.elf
expect 2 "no symbol XAxisBuffer" nobuf.elf
expect 2 "YAxisBuffer is 0 bytes, not 256 words" flashbuf.elf
expect 2 "--bogus" --bogus
expect 2 "bad product identifier" --product-id xyz
expect 2 "bad product identifier" --product-id 0x12345
expect 2 "bad product identifier" --product-id 0x0x12
expect 2 "bad product identifier" --product-id 0000001234
expect 2 "bad duration" --capture-time 5parsecs
expect 2 "bad duration" --capture-time 0x10ms
expect 2 "bad duration" --max-time -1s
expect 2 "bad duration" --max-time 1e3ms
expect 2 "bad console input" --input hello
expect 2 "lies at or after --max-time 1s" --input 2s:late --max-time 1s
# At the bound exactly, or a character that would end after it, is never delivered: refused.
expect 2 "console input at 1000.000 ms lies at or after --max-time 1s" --input 1s:x --max-time 1s
expect 2 "would reach the UART only after --max-time 1s" --input 999.95ms:x --max-time 1s
expect 2 "would reach the UART only after --max-time 1s" --input 999.85ms:ab --max-time 1s
expect 2 "the line error at 1000.000 ms lies at or after --max-time 1s" --line-error 1s:parity --max-time 1s
expect 2 "the modem change at 1000.000 ms lies at or after --max-time 1s" --modem 1s:CTS=1 --max-time 1s
expect 2 "bad sensor fault" --sensor-fault loose
expect 2 "bad line error" --line-error 1s:noise
expect 2 "bad modem input" --modem 1s:RTS=1
expect 2 "lies at or after --max-time" --modem 6s:CTS=1
expect 2 "cannot open the spectra file" --spectra missing.csv
expect 2 "short.csv line 2" --spectra short.csv
expect 2 "hex.csv line 1" --spectra hex.csv
expect 2 "badheader.csv line 1" --spectra badheader.csv
expect 2 "larger than a spectra file can be" --spectra /dev/zero
expect 2 "is a directory" --spectra adir
expect 2 "bad gdb port" --gdb 70000
expect 2 "--console-link goes with --console pty" --console-link x

# Outputs: refused before the run, and nothing the user had is touched.
cp "$(dirname "$tool")/../firmware/firmware.elf" keep.elf
cp keep.elf keep.orig
expect 2 "same file as the firmware image" keep.elf --out keep.elf
cmp -s keep.elf keep.orig || fail "the firmware image was overwritten"
expect 2 "same file as the spectra" --out twice.csv --json twice.csv
expect 2 "same file as the spectra" --out twice.csv --log ./twice.csv
[ ! -e twice.csv ] || fail "a refused run made twice.csv"
expect 2 "not a regular file" --out /dev/null
[ -c /dev/null ] || fail "/dev/null is no longer a device"
expect 2 "cannot go to standard output" --log -
[ "$(id -u)" -eq 0 ] || expect 2 "cannot write the spectra in ro" --out ro/s.csv  # root writes anywhere
expect 2 "cannot write the JSON report: the directory missing does not exist" --out kept.csv --json missing/r.json
[ "$(cat kept.csv)" = keep ] || fail "kept.csv changed though the run was refused"

# A good run; spectra written in decimal from files in decimal; CRLF and the header accepted.
"$tool" --product-id 0x1234 --out s.csv --json s.json >console.txt 2>report.txt
[ $? -eq 0 ] || fail "good run exited non-zero: $(cat report.txt)"
[ "$(od -An -c console.txt | tr -s ' ')" = "$(printf 'Product ID: 1234\n' | od -An -c | tr -s ' ')" ] ||
  fail "console was '$(cat console.txt)'"
sed -n 2p report.txt | grep -qE '^outcome        the firmware reached idle in main after [0-9]+\.[0-9]{3} ms$' ||
  fail "the report's first line: $(sed -n 2p report.txt)"
[ "$(wc -l <s.csv)" -eq 257 ] || fail "spectra file has $(wc -l <s.csv) lines"
grep -q '"x"' s.json || fail "JSON lacks the spectra"
"$tool" --spectra s.csv --out s2.csv >/dev/null 2>&1 || fail "run with --spectra failed"
cmp -s s.csv s2.csv || fail "spectra did not round-trip"
for f in octal crlf header; do
  "$tool" --spectra $f.csv --out $f.out >/dev/null 2>&1 || fail "$f.csv refused"
done
[ "$(sed -n 2p octal.out)" = "0,100,2,3" ] || fail "00100 read as $(sed -n 2p octal.out | cut -d, -f2), not decimal 100"
[ "$(sed -n 2p crlf.out)" = "0,7,2,3" ] || fail "a CRLF file read as $(sed -n 2p crlf.out)"
# '-' is standard output for the spectra, after the console line.
"$tool" --out - >stdout.txt 2>/dev/null || fail "--out - failed"
[ "$(sed -n 2p stdout.txt)" = "bin,x,y,z" ] && [ "$(wc -l <stdout.txt)" -eq 258 ] || fail "--out - wrote $(wc -l <stdout.txt) lines"
[ ! -e ./- ] || fail "--out - made a file named -"
# A symbolic link given as an output is followed, not replaced; a user's own .tmp file survives.
echo old >target.csv && ln -s target.csv link.csv && echo mine >spectra.csv.tmp
"$tool" --out link.csv >/dev/null 2>&1 || fail "run through a link failed"
[ -L link.csv ] && [ "$(wc -l <target.csv)" -eq 257 ] || fail "the link was replaced, or its target not written"
[ "$(cat spectra.csv.tmp)" = mine ] || fail "the user's spectra.csv.tmp was touched"
[ -z "$(ls -A | grep '^\.')" ] || fail "temporary files left behind: $(ls -A | grep '^\.')"

# A run that never idles fails clearly, says why, and keeps the file the user already had.
"$tool" --capture-time 10s --max-time 1s --out kept.csv >/dev/null 2>err.txt
[ $? -eq 1 ] || fail "a run that never idles exited $?"
tail -1 err.txt | grep -q "no idle within 1s" || fail "timeout message: $(tail -1 err.txt)"
[ "$(cat kept.csv)" = keep ] || fail "the earlier spectra file was overwritten"

# Injected faults, reported by name and by what the sensor did.
inject() {  # inject STATUS PATTERN ARGS...
  local status="$1" pattern="$2"
  shift 2
  "$tool" "$@" --out inj.csv >/dev/null 2>err.txt
  local got=$?
  [ "$got" -eq "$status" ] || fail "$* exited $got, expected $status: $(tail -1 err.txt)"
  grep -q -- "$pattern" err.txt || fail "$*: the report lacks '$pattern': $(tail -3 err.txt)"
}
inject 1 "the sensor never answered: MISO stayed high" --sensor-fault miso-high
inject 1 "the sensor never answered: MISO stayed low" --sensor-fault miso-low
inject 1 "the sensor never answered: MISO stayed high" --sensor-fault detached --max-time 1s
inject 1 "the busy line never fell after the capture start at [0-9]*\.[0-9]* ms" --sensor-fault busy-stuck --max-time 1s
inject 1 "note  *injected: sensor fault busy-stuck" --sensor-fault busy-stuck --max-time 1s
inject 0 "note  *injected: framing error on the console's receive line at 500.000 ms" --line-error 500ms:framing
grep -q "interrupts     19 served" err.txt || fail "the framing error was not served: $(grep interrupts err.txt)"
for kind in parity break overrun; do inject 0 "injected: $kind error" --line-error 600ms:$kind; done
inject 0 "note  *injected: DCD=0 at 300.000 ms" --modem 300ms:DCD=0  # no change: no interrupt
"$tool" --modem 360ms:CTS=1 --max-time 1s --out inj.csv >/dev/null 2>err.txt
grep -q "injected: CTS=1 at 360.000 ms" err.txt || fail "the modem change was not reported: $(tail -2 err.txt)"

# Input after the firmware idles is delivered, however long after: the run goes on until the last
# has come and the firmware rests again, and the report says when it came.
delivered() {  # delivered STOPPED INTERRUPTS ARGS...
  local stopped="$1" interrupts="$2"
  shift 2
  "$tool" --no-plot --out late.csv "$@" >/dev/null 2>err.txt || fail "$*: exit $?: $(tail -1 err.txt)"
  grep -q "^stopped        $stopped, in main" err.txt && grep -q "^interrupts     $interrupts served" err.txt ||
    fail "$*: $(grep -E '^(stopped|interrupts)' err.txt | tr '\n' ' ')"
}
delivered "860.263 ms" 21 --input 860ms:abc
delivered "4000.090 ms" 19 --input 4s:x
delivered "1200.090 ms" 19 --line-error 1200ms:parity
delivered "1500.003 ms" 19 --modem 1500ms:DCD=1 --max-time 2s
grep -q "^input          the last came at 1500.000 ms" err.txt || fail "the last input's time: $(grep '^input' err.txt)"
# The last character that fits: its stop bit ends at the bound, and the UART has it (the handler
# then runs past the bound).
"$tool" --no-plot --out late.csv --input 999.913125ms:x --max-time 1s >/dev/null 2>err.txt
[ $? = 1 ] && grep -q "^interrupts     19 served" err.txt || fail "the last character that fits: $(grep -E '^(interrupts|varnek)' err.txt)"

# Concurrent runs sharing output names in one directory all succeed, and the files are whole.
for i in $(seq 12); do "$tool" --out shared.csv --log shared.log --json shared.json >/dev/null 2>&1 & done
ok=0
for job in $(jobs -p); do wait "$job" && ok=$((ok + 1)); done
[ "$ok" -eq 12 ] || fail "$ok of 12 concurrent runs succeeded"
[ "$(wc -l <shared.csv)" -eq 257 ] || fail "the shared spectra file is not whole"
[ -z "$(ls -A | grep '^\.')" ] || fail "temporary files left behind by concurrent runs"

finish "run command"
