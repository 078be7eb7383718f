#!/usr/bin/env bash
# The run command at its edge: bad input gets one line and a non-zero status; a good run writes
# the console to standard output and the spectra to the file it names.
set -u
tool="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect_error STATUS PATTERN ARGS...: exits with STATUS, one line on stderr matching PATTERN.
expect_error() {
  local status="$1" pattern="$2"
  shift 2
  "$tool" "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" -eq "$status" ] || fail "$* exited $got, expected $status"
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "$*: expected one line of error, got: $(cat err.txt)"
  grep -q -- "$pattern" err.txt || fail "$*: '$(cat err.txt)' lacks '$pattern'"
  [ ! -s out.txt ] || fail "$*: printed on standard output"
}

echo "not an image" >text.elf
expect_error 1 "cannot open" /nonexistent/firmware.elf
expect_error 1 "not an ELF file" text.elf
expect_error 1 "not a 32-bit little-endian ARM ELF" "$tool"
expect_error 2 "--bogus" --bogus
expect_error 1 "bad product identifier" --product-id xyz
expect_error 1 "bad product identifier" --product-id 0x12345
expect_error 1 "bad duration" --capture-time 5parsecs
expect_error 1 "bad duration" --max-time -1s
expect_error 1 "bad console input" --input hello
expect_error 1 "cannot open the spectra file" --spectra missing.csv
printf 'bin,x,y,z\n0,1,2\n' >short.csv
expect_error 1 "short.csv line 2" --spectra short.csv

# A good run.
"$tool" --product-id 0x1234 --out s.csv --json s.json >console.txt 2>report.txt
[ $? -eq 0 ] || fail "good run exited non-zero: $(cat report.txt)"
[ "$(od -An -c console.txt | tr -s ' ')" = "$(printf 'Product ID: 1234\n' | od -An -c | tr -s ' ')" ] ||
  fail "console was '$(cat console.txt)'"
[ "$(wc -l <s.csv)" -eq 257 ] || fail "spectra file has $(wc -l <s.csv) lines"
grep -q '"x"' s.json || fail "JSON lacks the spectra"
grep -q "spectra        s.csv" report.txt || fail "report does not say where the spectra went"

# The spectra it wrote feed the sensor of the next run and come back unchanged.
"$tool" --spectra s.csv --out s2.csv >/dev/null 2>&1 || fail "run with --spectra failed"
cmp -s s.csv s2.csv || fail "spectra did not round-trip"

# A run that never idles fails clearly and keeps the file the user already had.
echo keep >kept.csv
"$tool" --capture-time 10s --max-time 1s --out kept.csv >/dev/null 2>err.txt
[ $? -eq 1 ] || fail "a run that never idles exited 0"
tail -1 err.txt | grep -q "no idle within 1s" || fail "timeout message: $(tail -1 err.txt)"
[ "$(cat kept.csv)" = keep ] || fail "the earlier spectra file was overwritten"

if [ "$failures" -eq 0 ]; then
  echo "run command: all checks passed"
fi
exit "$failures"
