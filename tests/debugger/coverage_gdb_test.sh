#!/usr/bin/env bash
# Coverage agrees with a debugger: every firmware line the default run's tracefile calls unrun is
# one where gdb, given a breakpoint on that very line, never stops before the board reaches
# --max-time. And the figures a gdb session shows restart with the board: after two resets the
# report is that of the last run, as the same run without a debugger reports it.
set -u
tool="$(realpath "$1")"
elf="$(realpath "$2")"
source "$(dirname "$(realpath "$0")")/../common.sh"
source "$(dirname "$(realpath "$0")")/serve.sh"

"$tool" --no-plot --out plain.csv --coverage plain.info >/dev/null 2>plain.txt || fail "the plain run: $(tail -1 plain.txt)"
# The lines called unrun, as FILE:LINE.
awk -F'[:,]' '/^SF:/ { file = substr($0, 4) } /^DA:/ && $3 == 0 { print file ":" $2 }' plain.info >unrun.txt
[ -s unrun.txt ] || fail "no line is unrun: nothing to check"


# Where gdb places a breakpoint for each, read from the image alone; those it places on the line
# asked for are kept, but for those in the vector table, in functions the linker dropped (their
# debug information stays at 0, and the board refuses a breakpoint there).
args=()
while read -r at; do args+=(-ex "break $at"); done <unrun.txt
timeout 120 gdb-multiarch -q -batch -nx "$elf" -ex 'print/d &__Vectors_End' "${args[@]}" >placed.txt 2>&1
vectors_end=$(sed -n 's/^\$1 = \([0-9]*\)$/\1/p' placed.txt)
[ -n "$vectors_end" ] || fail "no end of the vector table: $(head -3 placed.txt)"
kept=()
while read -r at; do
  line=${at##*:}
  file=${at%:*}
  address=$(sed -nE "s/^Breakpoint [0-9]+ at (0x[0-9a-f]+): file ${file//\//\\/}, line $line\.$/\1/p" placed.txt | head -1)
  [ -n "$address" ] && [ $((address)) -ge "${vectors_end:-0}" ] && kept+=(-ex "break $at")
done <unrun.txt
[ "${#kept[@]}" -gt 0 ] || fail "gdb placed none of the breakpoints on its own line: $(head -5 placed.txt)"
# Set on the board, continued to the bound: the run must come to it without one stop.
serve --no-plot --out gdb.csv --max-time 1500ms
g=$(timeout 120 gdb-multiarch -q -batch -nx "$elf" -ex "target remote 127.0.0.1:$port" "${kept[@]}" -ex continue -ex kill 2>&1)
wait "$pid"
hit=$(grep -E '^Breakpoint [0-9]+, ' <<<"$g" | head -3)
[ -z "$hit" ] || fail "a line the tracefile calls unrun ran: $hit"
grep -q 'Program received signal SIGXCPU' <<<"$g" || fail "the run did not come to the bound: $(grep -E '^Program' <<<"$g" | head -3)"
echo "coverage: $(wc -l <unrun.txt) lines unrun, $((${#kept[@]} / 2)) with a breakpoint gdb places on the line itself, none hit"

# Two power-on resets under gdb, then the run to idle: the report's figures are those of the last
# run, the same as a run without a debugger.
serve --no-plot --out reset.csv --json reset.json --profile reset.out
g=$(timeout 60 gdb-multiarch -q -batch -nx "$elf" -ex "target extended-remote 127.0.0.1:$port" \
  -ex 'break QuelsorReadFFTData' -ex continue -ex 'monitor reset' -ex continue -ex 'monitor reset' -ex delete \
  -ex detach 2>&1)
wait "$pid" || fail "the reset session: exit $?: $(tail -1 err.txt)"
figures() { grep -E '^(idle in main|stopped|instructions|cycles|SPI frames|interrupts|stack) ' "$1"; }
"$tool" --no-plot --out alone.csv --json alone.json --profile alone.out >/dev/null 2>alone.txt || fail "alone: $(tail -1 alone.txt)"
[ "$(figures err.txt)" = "$(figures alone.txt)" ] ||
  fail "the figures after two resets differ from a run alone: $(diff <(figures err.txt) <(figures alone.txt) | tr '\n' ' ')"
grep -q '^powered on     at [0-9.]* ms of virtual time (a reset by the debugger)' err.txt || fail "the report does not say when the board was powered on: $(head -5 err.txt)"
cmp -s reset.out alone.out || fail "the profile after two resets differs from a run alone: $(diff reset.out alone.out | head -4)"
cmp -s reset.csv alone.csv || fail "the spectra after two resets differ"

finish coverage_gdb
