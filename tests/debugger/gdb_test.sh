#!/usr/bin/env bash
# The debugger: gdb-multiarch drives the stub in batch mode against the production image and its
# symbols; every check is on what gdb itself prints. Raw packets check the protocol's answers to
# bad input.
set -u
tool="$(realpath "$1")"
elf="$(realpath "$2")"
source "$(dirname "$(realpath "$0")")/../common.sh"
source "$(dirname "$(realpath "$0")")/serve.sh"

debug() {  # debug ARGS...: gdb in batch mode on the production image, attached
  timeout 60 gdb-multiarch -q -batch -nx "$elf" -ex "target remote 127.0.0.1:$port" "$@" 2>&1
}
has() { grep -qE -- "$2" <<<"$1" || fail "$3: gdb printed: $(tail -12 <<<"$1")"; }

# A breakpoint, the call chain, registers, one exact step, finish, the buffers, detach.
serve --product-id 0x1234 --out s.csv
g=$(debug -ex 'info registers pc' -ex 'break QuelsorReadFFTData' -ex continue -ex bt -ex 'info registers xpsr' \
  -ex 'monitor time' -ex 'p/x $pc' -ex 'x/i $pc' -ex stepi -ex 'monitor time' -ex 'p/x $pc' \
  -ex finish -ex 'p/x XAxisBuffer[0]@4' -ex 'x/2dw &XAxisBuffer[254]' -ex detach)
wait "$pid"
status=$?
has "$g" 'pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler' "held at the reset vector"
has "$g" '^#0 +QuelsorReadFFTData' "stopped in QuelsorReadFFTData"
has "$g" '^#1 .* in QuelsorReadThreeAxisData' "called from QuelsorReadThreeAxisData"
has "$g" '^#2 .* in main \(\)' "called from main"
has "$g" 'xpsr +0x(0|2|4|6|8|a|c|e)?[1-9a-f]?1[0-9a-f]{6} ' "xpsr with the Thumb bit"
# stepi: pc moves by the instruction's length, virtual time by its one cycle (16 ticks a us).
pcs=($(sed -n 's/^\$[0-9]* = \(0x[0-9a-f]*\)$/\1/p' <<<"$g"))
times=($(sed -n 's/^virtual time \([0-9]*\) ticks.*/\1/p' <<<"$g"))
instrs=($(sed -n 's/^virtual time .*, \([0-9]*\) instructions$/\1/p' <<<"$g"))
len=$(sed -n 's/^=> 0x[0-9a-f]* <QuelsorReadFFTData[^>]*>:\t\(\(push\|sub\|mov\|str\|add\)\S*\).*/\1/p' <<<"$g")
ins=$(grep -A0 '^=> ' <<<"$g" | head -1)
[ "${#pcs[@]}" -ge 2 ] && [ "${#times[@]}" -eq 2 ] || fail "stepi figures missing: ${pcs[*]} / ${times[*]}"
step=$(( ${pcs[1]} - ${pcs[0]} ))
case "$ins" in
  *push*|*movs*|*adds*) want=2 ;;  # 16-bit encodings at the function's start
  *) want=$step ;;
esac
[ "$step" -eq "$want" ] && { [ "$step" -eq 2 ] || [ "$step" -eq 4 ]; } || fail "stepi moved pc by $step for '$ins'"
[ $(( ${times[1]} - ${times[0]} )) -eq 1 ] || fail "stepi charged $(( ${times[1]} - ${times[0]} )) ticks, not one cycle"
[ $(( ${instrs[1]} - ${instrs[0]} )) -eq 1 ] || fail "stepi ran $(( ${instrs[1]} - ${instrs[0]} )) instructions"
has "$g" '^QuelsorReadThreeAxisData \(' "finish returned to QuelsorReadThreeAxisData"
# The buffer as gdb reads it is what the sensor held: the spectra file the run writes after detach.
x=$(awk -F, 'NR >= 2 && NR <= 5 { printf "%s0x%x", (NR > 2 ? ", " : ""), $2 }' s.csv)
has "$g" "^\\\$[0-9]+ = \\{$x\\}" "XAxisBuffer[0..3] against the spectra ($x)"
last=$(awk -F, 'NR == 256 || NR == 257 { printf "%s\t", $2 }' s.csv)
has "$g" "<XAxisBuffer\+1016>:	${last%	}" "XAxisBuffer[254..255] against the spectra ($last)"
[ "$status" -eq 0 ] || fail "after detach the run exited $status: $(tail -1 err.txt)"
[ "$(cat out.txt)" = "Product ID: 1234" ] || fail "after detach the console showed '$(cat out.txt)'"

# A watchpoint on a RAM variable stops at the storing instruction with old and new value; set var
# changes what the firmware does: the identifier it prints.
serve --product-id 0x1234 --out s2.csv
g=$(debug -ex 'watch ucTxBufferEmpty' -ex continue -ex 'info symbol $pc' -ex 'delete' \
  -ex 'break PutData' -ex continue -ex 'set var SendData = 0xBEEF' -ex 'delete' -ex detach)
wait "$pid"
has "$g" 'Hardware watchpoint 1: ucTxBufferEmpty' "watch set"
has "$g" "Old value = 0 '.000'" "old value"
has "$g" "New value = 1 '.001'" "new value already stored"
has "$g" 'UART_Int_Handler' "stopped in the handler that stores it"
[ "$(cat out.txt)" = "Product ID: BEEF" ] || fail "set var: the console showed '$(cat out.txt)'"

# An interrupt while the firmware waits for the busy line (it is there once the capture has
# started); monitor reset; kill. gdb continues in the background and is told to interrupt once it
# says it is continuing.
# A debugger that only waits lets virtual time run as fast as it can: the capture is long enough
# to be under way when the interrupt comes.
serve --capture-time 20000s --max-time 30000s --out s3.csv
rm -f cmds
mkfifo cmds
timeout 60 gdb-multiarch -q -nx "$elf" -ex "target remote 127.0.0.1:$port" <cmds >g.txt 2>&1 &
gdbpid=$!
exec 4>cmds
printf '%s\n' 'break QuelsorReadThreeAxisData' continue delete 'continue &' >&4
continuing() { [ "$(grep -cE '^(\(gdb\) )*Continuing\.' g.txt)" -ge "$1" ]; }
for _ in $(seq 1000); do continuing 2 && break; sleep 0.02; done
continuing 2 || fail "gdb never continued: $(tail -3 g.txt)"
echo interrupt >&4
for _ in $(seq 1000); do grep -q 'received signal SIGINT' g.txt && break; sleep 0.02; done
printf '%s\n' bt 'monitor reset' 'maint flush register-cache' 'info registers pc' stepi 'info registers pc' kill quit >&4
exec 4>&-
wait "$gdbpid"
wait "$pid"
status=$?
g=$(cat g.txt)
has "$g" 'received signal SIGINT' "interrupted"
has "$g" '#0 .*(DioRd|QuelsorReadThreeAxisData)' "interrupted while polling the busy line"
has "$g" 'power-on reset' "monitor reset"
has "$g" 'pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler' "back at Reset_Handler"
has "$g" 'pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler\(\)\+[0-9]+>' "the step after the reset ran Reset_Handler's first instruction"
[ "$status" -eq 3 ] || fail "a killed run exited $status, not 3"

# The board outlives its debugger: after detach it runs on, and a second gdb attaches to it where
# it is (here in the busy wait of a long capture, which a live console keeps at wall-clock pace:
# left alone the board would skip the wait and finish); extended-remote runs the program again.
serve --capture-time 30s --max-time 60s --console pty --out s7.csv
g=$(debug -ex 'break QuelsorReadThreeAxisData' -ex continue -ex delete -ex detach)
has "$g" 'Breakpoint 1, QuelsorReadThreeAxisData' "first gdb stopped at the capture"
g=$(debug -ex 'bt' -ex 'monitor time' -ex detach)
has "$g" '#0 .*(DioRd|QuelsorReadThreeAxisData)' "second gdb found the board polling the busy line"
times=($(sed -n 's/^virtual time \([0-9]*\) ticks.*/\1/p' <<<"$g"))
[ "${times[0]:-0}" -gt $((334 * 16000)) ] || fail "the board had not run on between the two: ${times[*]}"
g=$(timeout 60 gdb-multiarch -q -batch -nx "$elf" -ex "target extended-remote 127.0.0.1:$port" -ex 'break PutString' \
  -ex run -ex 'info registers pc' -ex kill -ex run -ex bt -ex kill 2>&1)
has "$g" 'Breakpoint 1, PutString' "run restarted from reset and reached PutString"
[ "$(grep -c 'Breakpoint 1, PutString' <<<"$g")" -eq 2 ] || fail "kill and run again did not restart: $(grep -c 'Breakpoint 1, PutString' <<<"$g") stops"
wait "$pid"
status=$?
[ "$status" -eq 3 ] || fail "a client that killed the program and left ended the run with $status, not 3"

# The monitor shows the board without touching it: the registers' fields from the device header,
# the interrupt lines, the sensor. A watchpoint beyond the comparators is refused.
serve --out s8.csv
g=$(debug -ex 'monitor help' -ex 'break QuelsorReadThreeAxisData' -ex continue -ex 'monitor regs spi0' \
  -ex 'monitor regs uart' -ex 'monitor regs gp1' -ex 'monitor nvic' -ex 'monitor sensor' -ex 'monitor regs usb' \
  -ex 'monitor frobnicate' -ex 'x/2xh 0x40004000' -ex kill)
wait "$pid"
has "$g" '^monitor regs BLOCK' "monitor help lists regs"
has "$g" '^SPICON +0x40004010 +0xC9CF .*MOD=3 .*CPOL=1 +CPHA=1 +MASEN=1 +ENABLE=1' "SPICON decoded as bring-up set it"
has "$g" '^SPIDIV +0x4000400C +0x0087 +BCRST=1 +DIV=7' "SPIDIV"
has "$g" '^COMLCR +0x4000500C +0x03 .*WLS=3' "COMLCR: 8 data bits"
has "$g" '^COMIEN .* ETBEI=1 +ERBFI=1' "COMIEN"
has "$g" '^GPCON +0x40006030 +0xAA00 +CON7=2 +CON6=2 +CON5=2 +CON4=2 ' "port 1 pins 4 to 7 on SPI0"
has "$g" '^IRQ 17 UART_Int_Handler +enabled' "the UART line enabled"
has "$g" '^capture +busy since 334\.[0-9]+ ms' "the sensor is capturing"
has "$g" '^frames +3 seen' "three frames before the capture"
has "$g" 'regs takes one of: clkctl wdt spi0 spi1 uart gp0 gp1 gp2 itm dwt scnscb systick nvic scb dcb stir' "an unknown block is named"
has "$g" "unknown monitor command 'frobnicate'" "an unknown command is named"
serve --out s9.csv
watches=()
for i in $(seq 0 64); do watches+=(-ex "watch *(int *)(0x20000400 + 4 * $i)"); done
g=$(debug -ex 'set can-use-hw-watchpoints 1' "${watches[@]}" -ex continue -ex kill)
wait "$pid"
has "$g" 'Could not insert hardware watchpoint 65' "the 65th watchpoint refused"

# A fault stops where it happened: SpiFunction handed an unmapped buffer.
serve --out s4.csv
g=$(debug -ex 'break SpiFunction' -ex continue -ex 'set var OutputBuff = (unsigned char *) 0x30000000' -ex 'delete' \
  -ex continue -ex 'x/i $pc' -ex 'p/x $pc' -ex stepi -ex 'info symbol $pc' -ex kill)
wait "$pid"
has "$g" 'received signal SIGSEGV' "SIGSEGV"
has "$g" '^=> 0x[0-9a-f]+ <SpiFunction[^>]*\+[0-9]+>:	ldrb' "x/i names the faulting load"
has "$g" 'HardFault_Handler' "continuing with the signal enters HardFault_Handler"

# load through the flash packets, then compare-sections.
serve --out s5.csv
g=$(debug -ex load -ex compare-sections -ex kill)
wait "$pid"
has "$g" 'Loading section \.text' "load"
has "$g" 'Section \.text, range 0x[0-9a-f]+ -- 0x[0-9a-f]+: matched' "compare-sections"
grep -q 'MIS-MATCHED' <<<"$g" && fail "compare-sections found a difference"

# Raw packets: bad checksum, unknown command, unmapped memory, an over-long packet, then a client
# that goes away in the middle of a packet: the run ends normally.
serve --out s6.csv
exec 3<>"/dev/tcp/127.0.0.1/$port"
reply() { printf '%s' "$1" >&3; IFS= read -r -t 2 -N "$2" r <&3; echo "$r"; }
packet() { printf '$%s#%s' "$1" "$(printf '%s' "$1" | od -An -tu1 -v | tr -s ' ' '\n' | awk '{ s += $1 } END { printf "%02x", s % 256 }')"; }
[ "$(reply '$m0,4#00' 1)" = "-" ] || fail "a wrong checksum was not refused"
[ "$(reply "$(packet vMustReplyEmpty)" 5)" = '+$#00' ] || fail "an unknown command did not get the empty reply"
sp=$(arm-none-eabi-nm "$elf" | awk '$3 == "__initial_sp" { print substr($1,7,2) substr($1,5,2) substr($1,3,2) substr($1,1,2) }')
[ "$(reply "$(packet m0,4)" 14)" = "+$(packet "$sp")" ] || fail "a read of vector word 0 did not answer the initial SP $sp"
[ "$(reply "$(packet m30000000,4)" 8)" = '+$E01#a6' ] || fail "a read outside every region did not get E01"
[ "$(reply "$(packet "m$(printf '%020000d' 0)")" 8)" = '+$E01#a6' ] || fail "an over-long packet did not get E01"
printf '$m0,' >&3
exec 3>&-
wait "$pid"
[ $? -eq 0 ] || fail "a client gone mid-packet left the run failing: $(tail -1 err.txt)"
[ "$(cat out.txt)" = "Product ID: 0A51" ] || fail "after the client went the console showed '$(cat out.txt)'"

# Inside a loop that fast-forward skips, gdb still steps a line or an instruction at a time, a
# breakpoint in it stops the very next pass, and `finish` out of it ends at the same instruction
# and time as without fast-forward.
# The delay's lines, found in its source.
driver="$(dirname "$(realpath "$0")")/../../firmware/board/VarnekDriver.cpp"
dline() { grep -n -- "$1" "$driver" | head -1 | cut -d: -f1; }
countdown=$(dline 'DelayTime--;')
reset_pass=$(dline '    pass = 0;')
inner=$(dline 'while (pass < 0x20)')
for ff in on off; do
  extra=()
  [ "$ff" = off ] && extra=(--no-fast-forward)
  serve --out "d$ff.csv" "${extra[@]}"
  debug -ex "break VarnekDriver.cpp:$countdown" -ex continue -ex 'p DelayTime' -ex next -ex next -ex next -ex 'p DelayTime' -ex 'p pass' \
    -ex stepi -ex 'p/x $pc' -ex continue -ex 'p DelayTime' -ex delete -ex finish -ex 'monitor time' -ex kill >"g$ff.txt"
  wait "$pid"
done
g=$(cat gon.txt)
has "$g" 'Breakpoint 1, Delay1 \(DelayTime=20200\)' "stopped in the power-up pause's first pass"
has "$g" "^$reset_pass[[:space:]]+pass = 0;" "next went to the next line"
has "$g" '^\$2 = 20199' "a pass went by line by line"
has "$g" '^\$3 = 0 ' "the inner counter starts again"
has "$g" "^0x[0-9a-f]+[[:space:]]+$inner" "stepi moved one instruction"
has "$g" 'Breakpoint 1, Delay1 \(DelayTime=20199\)' "the breakpoint stopped the very next pass"
has "$g" '^main \(\) at .*Quelsortest.cpp:[0-9]+' "finish returned to main"
t_on=$(grep '^virtual time' gon.txt)
t_off=$(grep '^virtual time' goff.txt)
[ -n "$t_on" ] && [ "$t_on" = "$t_off" ] || fail "finish out of the delay: '$t_on' with fast-forward, '$t_off' without"

finish "gdb"
