#!/usr/bin/env bash
# A debugger that only stops, steps, watches and lets go leaves the run as it was: each row stops
# the firmware somewhere with gdb-multiarch, removes every breakpoint and watchpoint, continues,
# interrupts the board once it idles, and detaches. The PC is then in main, the spectra file is
# the sensor's, and the report's instructions and idle time are those of the same run without a
# debugger. A second table deletes (or disables) a breakpoint and lets the function run again:
# gdb must not stop a second time.
set -u
tool="$(realpath "$1")"
elf="$(realpath "$2")"
source "$(dirname "$(realpath "$0")")/../common.sh"

# Spectra the sensor holds, distinct per bin and axis, so a wrong or shifted readout shows.
{
  echo "bin,x,y,z"
  for k in $(seq 0 255); do echo "$k,$((1000 + 3 * k)),$((20000 + 7 * k)),$((40000 + 11 * k))"; done
} >sensor.csv
common=(--spectra sensor.csv --no-plot)
input=(--input 400ms:K)  # one byte received during the busy wait

figure() { sed -n "s/^$1 *//p" "$2"; }

# The same runs without a debugger.
"$tool" "${common[@]}" --out plain.csv 2>plain.txt >/dev/null || fail "plain run: $(tail -1 plain.txt)"
"$tool" "${common[@]}" "${input[@]}" --out plain_input.csv 2>plain_input.txt >/dev/null ||
  fail "plain run with input: $(tail -1 plain_input.txt)"
cmp -s <(tail -n +2 plain.csv) <(tail -n +2 sensor.csv) || fail "the plain run did not capture the sensor's spectra"

# row NAME REFERENCE EXTRA_TOOL_ARGS -- GDB_COMMANDS...: the commands run, then a continue in the
# background; once the board idles gdb's interrupt command stops it, and gdb looks where it is and
# detaches.
row() {
  local name="$1" reference="$2" extra="$3"
  shift 4
  rm -f err.txt out.csv g.txt cmds
  # shellcheck disable=SC2086
  "$tool" "${common[@]}" $extra --out out.csv --gdb 0 >/dev/null 2>err.txt &
  local pid=$!
  for _ in $(seq 500); do grep -q '^gdb: listening on 127.0.0.1:' err.txt 2>/dev/null && break; sleep 0.02; done
  local port
  port=$(sed -n 's/^gdb: listening on 127.0.0.1:\([0-9]*\)$/\1/p' err.txt)
  [ -n "$port" ] || { fail "$name: no listening line: $(cat err.txt)"; kill "$pid"; return; }
  mkfifo cmds
  timeout 120 gdb-multiarch -q -nx "$elf" -ex "target remote 127.0.0.1:$port" <cmds >g.txt 2>&1 &
  local gdbpid=$!
  exec 4>cmds
  for c in "$@" 'continue &'; do echo "$c" >&4; done
  # The board's own word that it idles, then gdb's that it stopped it.
  for _ in $(seq 3000); do grep -q '^board: idle' err.txt && break; sleep 0.02; done
  grep -q '^board: idle' err.txt || fail "$name: the board never idled: $(tail -3 g.txt)"
  echo interrupt >&4
  for _ in $(seq 1000); do grep -q 'received signal SIGINT' g.txt && break; sleep 0.02; done
  printf '%s\n' 'info symbol $pc' detach quit >&4
  exec 4>&-
  wait "$gdbpid"
  wait "$pid"
  local status=$?
  local g
  g=$(cat g.txt)
  grep -q 'received signal SIGINT' <<<"$g" || fail "$name: gdb did not interrupt the board: $(tail -5 g.txt)"
  grep -qE '^(\(gdb\) )*main( \+ [0-9]+)? in section \.text' <<<"$g" || fail "$name: interrupted outside main: $(grep 'in section' g.txt)"
  [ "$status" -eq 0 ] || fail "$name: after detach the run exited $status: $(tail -1 err.txt)"
  cmp -s out.csv sensor.csv || fail "$name: the spectra after detach differ from the sensor's"
  for f in instructions 'idle in main'; do
    [ "$(figure "$f" err.txt)" = "$(figure "$f" "$reference")" ] ||
      fail "$name: $f $(figure "$f" err.txt), without gdb $(figure "$f" "$reference")"
  done
  stops=$(grep -cE '^(Breakpoint|Temporary breakpoint) [0-9]+, ' <<<"$g")
  last_g=$g
}

# Stop points, each left by delete and continue.
row "breakpoint in QuelsorReadFFTData" plain.txt "" -- 'break QuelsorReadFFTData' continue delete
grep -q 'Breakpoint 1, QuelsorReadFFTData' <<<"$last_g" || fail "did not stop in QuelsorReadFFTData"
row "20th SpiFunction call" plain.txt "" -- 'break SpiFunction' 'ignore 1 19' continue 'info breakpoints' delete
grep -q 'breakpoint already hit 20 times' <<<"$last_g" || fail "the 20th call: $(grep 'already hit' <<<"$last_g")"
row "500th SpiFunction call" plain.txt "" -- 'break SpiFunction' 'ignore 1 499' continue 'info breakpoints' delete
grep -q 'breakpoint already hit 500 times' <<<"$last_g" || fail "the 500th call: $(grep 'already hit' <<<"$last_g")"
row "watchpoint on XAxisBuffer[5]" plain.txt "" -- 'watch XAxisBuffer[5]' continue delete
grep -q 'New value = 1015' <<<"$last_g" || fail "the watchpoint did not show the stored value 1015: $(grep -A1 'Old value' <<<"$last_g")"
row "stepi inside SpiSta" plain.txt "" -- 'break SpiSta' continue stepi 'info symbol $pc' delete
grep -qE '^(\(gdb\) )*SpiSta( \+ [0-9]+)? in section' <<<"$last_g" || fail "stepi left SpiSta: $(grep 'in section' <<<"$last_g" | head -1)"
row "stop in UART_Int_Handler for console input" plain_input.txt "${input[*]}" -- \
  'break UART_Int_Handler' 'ignore 1 18' continue 'p/c ucComRx' finish 'p/c ucComRx' delete
grep -q "= 75 'K'" <<<"$last_g" || fail "the handler did not store the typed byte: $(grep ucComRx <<<"$last_g")"

# A breakpoint gone, the function called again (the Y-axis readout): no second stop.
for way in 'delete 1' 'disable 1' 'clear QuelsorReadFFTData'; do
  row "break, $way, call again" plain.txt "" -- 'break QuelsorReadFFTData' continue "$way"
  [ "$stops" -eq 1 ] || fail "break, $way: gdb stopped $stops times"
done
row "hbreak, delete, call again" plain.txt "" -- 'hbreak QuelsorReadFFTData' continue 'delete 1'
[ "$stops" -eq 1 ] || fail "hbreak, delete: gdb stopped $stops times"
row "tbreak, call again" plain.txt "" -- 'tbreak QuelsorReadFFTData' continue
[ "$stops" -eq 1 ] || fail "tbreak: gdb stopped $stops times"

finish "gdb_resume"
