#!/usr/bin/env bash
# Going back in gdb-multiarch: the board keeps its history from reset, so reverse-continue,
# reverse-stepi, reverse-finish, reverse-next and reverse-step work with no record command, and
# going forward again gives the run as it was. Every check is on what gdb prints and on the files
# the run writes after detach, against a run without a debugger.
set -u
tool="$(realpath "$1")"
elf="$(realpath "$2")"
source "$(dirname "$(realpath "$0")")/../common.sh"

serve() {  # serve ARGS...: the tool in the background serving a debugger; sets $port and $pid
  rm -f err.txt
  "$tool" --no-plot "$@" --gdb 0 >out.txt 2>err.txt &
  pid=$!
  for _ in $(seq 200); do grep -q '^gdb: listening on 127.0.0.1:' err.txt 2>/dev/null && break; sleep 0.02; done
  port=$(sed -n 's/^gdb: listening on 127.0.0.1:\([0-9]*\)$/\1/p' err.txt)
  [ -n "$port" ] || fail "no listening line: $(cat err.txt)"
}
debug() { timeout 120 gdb-multiarch -q -batch -nx "$elf" -ex "target remote 127.0.0.1:$port" "$@" 2>&1; }
has() { grep -qE -- "$2" <<<"$1" || fail "$3: gdb printed: $(tail -12 <<<"$1")"; }
figures() { grep -E '^(idle in main|instructions|cycles|SPI frames|interrupts|stack) ' "$1"; }
# same NAME: the run that served gdb ended at idle with the undisturbed run's spectra and figures.
same() {
  wait "$pid" || fail "$1: the run exited $?: $(tail -1 err.txt)"
  cmp -s plain.csv "$1.csv" || fail "$1: the spectra differ from the undisturbed run's"
  [ "$(figures plain.txt)" = "$(figures err.txt)" ] || fail "$1: the figures differ: $(diff <(figures plain.txt) <(figures err.txt))"
  [ "$(cat out.txt)" = "Product ID: 0A51" ] || fail "$1: the console showed '$(cat out.txt)'"
}
"$tool" --no-plot --out plain.csv --vcd plain.vcd --coverage plain.info >/dev/null 2>plain.txt || fail "the plain run exited $?"
end=$(grep -n 'for (;;)' "$(dirname "$0")/../../firmware/app/Quelsortest.cpp" | head -1 | cut -d: -f1)

# From the end of the readout, a write watchpoint going back stops at the store that wrote it,
# gdb showing the value after and before; forward again, the run is the one without gdb.
serve --out watch.csv
x3=$(awk -F, 'NR == 5 { print $2 }' plain.csv)
g=$(debug -ex "break Quelsortest.cpp:$end" -ex continue -ex 'monitor history' -ex 'watch XAxisBuffer[3]' -ex reverse-continue \
  -ex bt -ex 'x/i $pc' -ex 'p XAxisBuffer[3]' -ex 'monitor history' -ex delete -ex detach)
has "$g" '^[0-9]+ snapshots and [0-9]+ inputs, [0-3]\.[0-9] MB, from 0\.000 ms to 817\.940 ms of virtual time$' "the history kept, in a few MB"
has "$g" 'to 817\.940 ms of virtual time; the board is in its past$' "the history says the board is in its past"
has "$g" "Breakpoint 1, main \\(\\) at .*Quelsortest.cpp:$end" "stopped at the end of the readout"
has "$g" "Hardware watchpoint 2: XAxisBuffer\\[3\\]" "the watchpoint"
has "$g" "^Old value = $x3\$" "the value the store left ($x3)"
has "$g" '^New value = 0$' "the value before the store"
has "$g" '^#[01] .*QuelsorReadFFTData \(DataBuff=.*XAxisBuffer' "stopped in QuelsorReadFFTData's X readout"
has "$g" '^=> 0x[0-9a-f]+ <QuelsorReadFFTData.*>:.*str' "stopped at the store instruction"
has "$g" '^\$1 = 0$' "the buffer holds what it held before the store"
same watch

# reverse-stepi: 50 steps forward inside SpiFunction, each one's registers, then 50 back, each
# landing on the registers forward stepping saw there, then forward again over the same steps.
steps=()
for _ in $(seq 50); do steps+=(-ex stepi -ex 'info registers' -ex 'echo @@\n'); done
back=()
for _ in $(seq 50); do back+=(-ex reverse-stepi -ex 'info registers' -ex 'echo @@\n'); done
serve --out steps.csv
g=$(debug -ex 'break SpiFunction' -ex continue -ex delete -ex 'info registers' -ex 'echo @@\n' "${steps[@]}" \
  "${back[@]}" "${steps[@]}" -ex detach)
echo "$g" >steps.txt
python3 - steps.txt <<'PY' || fail "reverse-stepi did not retrace the forward steps"
import re, sys
blocks = [re.findall(r'^(r\d+|sp|lr|pc|xpsr|msp|psp|primask|basepri|faultmask|control)\s+(0x[0-9a-f]+)', b, re.M)
          for b in open(sys.argv[1]).read().split('@@')[:-1]]
forward, back, again = blocks[:51], blocks[51:101], blocks[101:151]
ok = len(blocks) == 151 and all(len(b) == 23 for b in blocks)
ok = ok and all(forward[k] != forward[k + 1] for k in range(50))  # every step moved
ok = ok and all(back[j] == forward[49 - j] for j in range(50)) and again == forward[1:]
if not ok:
    bad = next((j for j in range(min(50, len(back))) if back[j] != forward[49 - j]), None)
    print("blocks", len(blocks), "first mismatch going back", bad)
    sys.exit(1)
PY
same steps

# reverse-finish from inside SpiFunction stops at its call in the caller; reverse-next and
# reverse-step go back line by line; back past the start is the end of the history.
quelsor="$(dirname "$(realpath "$0")")/../../firmware/sensor/Quelsor.cpp"
qline() { grep -n -- "$1" "$quelsor" | head -1 | cut -d: -f1; }
store=$(qline 'DataBuff\[ReadIndex\] = Word')
serve --out finish.csv
g=$(debug -ex 'reverse-stepi' -ex 'break SpiFunction' -ex continue -ex continue -ex delete -ex 'stepi 12' \
  -ex reverse-finish -ex 'x/i $pc' -ex nexti -ex 'x/i $pc' -ex reverse-nexti -ex 'x/i $pc' -ex "break Quelsor.cpp:$store" -ex continue -ex continue -ex delete \
  -ex reverse-next -ex reverse-next -ex 'echo @@\n' -ex reverse-step -ex 'echo @@\n' -ex 'break main' -ex reverse-continue -ex reverse-continue \
  -ex 'info registers pc' -ex delete -ex detach)
has "$g" 'No more reverse-execution history\.' "going back at reset"
has "$g" "^0x[0-9a-f]+ in \\(anonymous namespace\\)::Frame \\(.*Quelsor.cpp:$(qline '  SpiFunction(SendTemp, ReceiveTemp, 2);')\$" "reverse-finish back to Frame"
has "$g" '^=> 0x[0-9a-f]+ <[^>]*Frame[^>]*>:[[:space:]]+bl[[:space:]]+0x[0-9a-f]+ <SpiFunction' "stopped at the call in Frame"
[ "$(grep -cE '^=> 0x[0-9a-f]+ <[^>]*Frame[^>]*>:[[:space:]]+bl[[:space:]]+0x[0-9a-f]+ <SpiFunction' <<<"$g")" -eq 2 ] ||
  fail "nexti over the call and reverse-nexti back did not return to the call"
has "$g" '^=> 0x[0-9a-f]+ <[^>]*Frame[^>]*\+8>:' "nexti stepped over the call"
has "$g" "^$((store - 1))[[:space:]]+Frame\\(SendTemp, ReceiveTemp\\);" "reverse-next to the frame before the store"
has "$g" "^$((store - 2))[[:space:]]+for \\(unsigned int ReadIndex" "reverse-next to the loop's test"
has "$(awk '/^@@$/ {n++; next} n == 1' <<<"$g")" "in \\(anonymous namespace\\)::Word .*Quelsor.cpp:$(qline 'return (ReceiveTemp\[0\] << 8u)')\$" \
  "reverse-step into the store's line of the pass before"
has "$g" 'Breakpoint [0-9]+, main \(\)' "reverse-continue to main's breakpoint"
[ "$(grep -c 'No more reverse-execution history' <<<"$g")" -eq 2 ] || fail "reverse-continue past main did not end the history"
has "$g" 'pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler' "back at the reset vector"
same finish

# Back to the middle of the readout and on to idle: the same spectra, figures and waveforms as
# the undisturbed run, nothing written twice.
serve --out middle.csv --vcd middle.vcd
g=$(debug -ex "break Quelsortest.cpp:$end" -ex continue -ex 'break QuelsorReadFFTData' -ex reverse-continue \
  -ex reverse-continue -ex 'delete 2' -ex continue -ex 'monitor time' -ex detach)
has "$g" 'Breakpoint 2, QuelsorReadFFTData \(DataBuff=.*<ZAxisBuffer>' "back to the Z readout"
has "$g" 'Breakpoint 2, QuelsorReadFFTData \(DataBuff=.*<YAxisBuffer>' "back to the Y readout"
[ "$(grep -c "^Breakpoint 1, main" <<<"$g")" -eq 2 ] || fail "continue did not come back to the end of the readout"
same middle
cmp -s plain.vcd middle.vcd || fail "the waveforms differ from the undisturbed run's: $(cmp plain.vcd middle.vcd)"

# Coverage and the profile count what ran once, however often the run went back over it: the
# same as a session with the same stops that never went back, the coverage as a run without gdb.
serve --out back.csv --coverage back.info --profile back.cg
g=$(debug -ex "break Quelsortest.cpp:$end" -ex continue -ex 'break QuelsorReadFFTData' -ex reverse-continue \
  -ex reverse-stepi -ex reverse-stepi -ex stepi -ex 'delete 2' -ex continue -ex detach)
[ "$(grep -c "^Breakpoint 1, main" <<<"$g")" -eq 2 ] || fail "coverage: continue did not come back to the end of the readout"
wait "$pid"
serve --out ahead.csv --coverage ahead.info --profile ahead.cg
debug -ex "break Quelsortest.cpp:$end" -ex continue -ex detach >/dev/null
wait "$pid"
cmp -s back.info ahead.info || fail "going back changed the coverage: $(diff back.info ahead.info | head -4)"
cmp -s back.cg ahead.cg || fail "going back changed the profile: $(diff back.cg ahead.cg | head -4)"
cmp -s back.info plain.info || fail "the coverage under gdb differs from the run's without it"

# A write in the past discards what followed: the run goes on from the changed past, and its
# waveforms, which the write does not touch, are still the undisturbed run's.
serve --out changed.csv --vcd changed.vcd
g=$(debug -ex "break Quelsortest.cpp:$end" -ex continue -ex 'break QuelsorReadFFTData' -ex reverse-continue \
  -ex 'set var XAxisBuffer[0] = 77' -ex 'delete 2' -ex continue -ex 'p XAxisBuffer[0]' -ex detach)
has "$g" '^\$1 = 77$' "the write in the past is kept"
wait "$pid" || fail "changed: the run exited $?"
[ "$(awk -F, 'NR == 2 { print $2 }' changed.csv)" = 77 ] || fail "the spectra lost the write: $(sed -n 2p changed.csv)"
[ "$(sed 1,2d plain.csv)" = "$(sed 1,2d changed.csv)" ] || fail "the rest of the spectra changed"
cmp -s plain.vcd changed.vcd || fail "the waveforms after a write in the past: $(cmp plain.vcd changed.vcd)"

# Back over a fault the debugger stopped at and sent to HardFault_Handler: the step back lands on
# the faulting load, the breakpoint where the buffer was changed is found with the change in place,
# and forward again the fault comes as it came.
serve --out fault.csv
g=$(debug -ex 'break SpiFunction' -ex continue -ex 'set var OutputBuff = (unsigned char *) 0x30000000' -ex delete \
  -ex continue -ex 'p/x $pc' -ex stepi -ex 'info symbol $pc' -ex reverse-stepi -ex 'p/x $pc' -ex 'break SpiFunction' \
  -ex reverse-continue -ex 'p/x OutputBuff' -ex delete -ex continue -ex 'p/x $pc' -ex stepi -ex 'info symbol $pc' -ex kill)
wait "$pid"
pcs=($(sed -n 's/^\$[0-9]* = \(0x[0-9a-f]*\)$/\1/p' <<<"$g"))
[ "${#pcs[@]}" -eq 4 ] && [ "${pcs[0]}" = "${pcs[1]}" ] && [ "${pcs[0]}" = "${pcs[3]}" ] && [ "${pcs[2]}" = 0x30000000 ] ||
  fail "the fault's pc going back and forth, the buffer: ${pcs[*]}"
[ "$(grep -c 'received signal SIGSEGV' <<<"$g")" -eq 2 ] || fail "the fault did not come again going forward"
[ "$(grep -c '^HardFault_Handler in section' <<<"$g")" -eq 2 ] || fail "the step with the signal did not enter HardFault_Handler twice"
has "$g" 'Breakpoint 2, SpiFunction \(OutputBuff=0x30000000' "back to the breakpoint where the buffer was changed"

# The console's client sees each byte once, however often the run goes back over it.
serve --console pty --console-link "$work/link" --console-wait --max-time 3s --out console.csv
timeout 60 socat -u "$work/link,raw,echo=0" "OPEN:$work/seen.txt,creat,trunc" &
reader=$!
g=$(debug -ex "break Quelsortest.cpp:$end" -ex continue -ex 'break PutString' -ex reverse-continue -ex 'delete 2' \
  -ex continue -ex 'break PutString' -ex reverse-continue -ex reverse-continue -ex delete -ex 'break Quelsortest.cpp:'$end \
  -ex continue -ex kill)
has "$g" 'Breakpoint 2, PutString' "back to the print"
wait "$pid"
wait "$reader"
[ "$(cat seen.txt)" = "Product ID: 0A51" ] || fail "the console's client saw: $(od -c seen.txt | head -3)"

# A byte typed on the live console is taken again where it came, every time the run passes there:
# going back before it and forward again, the firmware has it and the report lists it once.
serve --console pty --console-link "$work/link2" --console-wait --max-time 2s --out typed.csv
timeout 60 socat "SYSTEM:head -c 17 >/dev/null; printf K; cat >/dev/null" "$work/link2,raw,echo=0" &
typist=$!
g=$(debug -ex "break Quelsortest.cpp:$end" -ex continue -ex 'p/c ucComRx' -ex 'break PutString' -ex reverse-continue \
  -ex 'p/c ucComRx' -ex 'delete 2' -ex continue -ex 'p/c ucComRx' -ex detach)
wait "$pid"
kill "$typist" 2>/dev/null
[ "$(grep -c "^\$[0-9]* = 75 'K'" <<<"$g")" -eq 2 ] || fail "the typed byte before and after going back: $(grep '^\$' <<<"$g")"
has "$g" '^\$2 = 0 ' "before the byte came, the firmware had none"
[ "$(grep -c '^typed ' err.txt)" -eq 1 ] || fail "the report lists the typed byte $(grep -c '^typed ' err.txt) times"
grep -q '^interrupts     19 served' err.txt || fail "the byte's interrupt: $(grep interrupts err.txt)"

# A debugger that connects late goes back to before it came: the board kept its history.
serve --capture-time 30s --max-time 60s --console pty --out late.csv
g=$(debug -ex 'break QuelsorReadThreeAxisData' -ex continue -ex delete -ex detach)
has "$g" 'Breakpoint 1, QuelsorReadThreeAxisData' "first gdb stopped at the capture"
g=$(debug -ex 'break QuelsorStartAcquiring' -ex reverse-continue -ex 'bt 1' -ex kill)
has "$g" 'Breakpoint 1, QuelsorStartAcquiring' "the late gdb went back to the capture's start"
wait "$pid"
finish gdb_reverse
