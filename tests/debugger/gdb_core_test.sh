#!/usr/bin/env bash
# The core's fault status and trace port through gdb-multiarch and the command line, on the
# images of the core's own peripherals: a fault stops the debugger at its instruction with the
# status registers decoded by monitor fault; monitor itm and --itm give the ITM text; nested
# handlers show in monitor nvic and in gdb's backtrace.
set -u
tool="$(realpath "$1")"
dir="$(realpath "$2")"
source "$(dirname "$(realpath "$0")")/../common.sh"
source "$(dirname "$(realpath "$0")")/serve.sh"
has() { grep -qE -- "$2" <<<"$1" || fail "$3: printed: $(tail -14 <<<"$1")"; }

elf="$dir/core_Faults.elf"
serve "$elf" --no-plot --out s.csv
g=$(timeout 60 gdb-multiarch -q -batch -nx "$elf" -ex "target remote 127.0.0.1:$port" -ex continue -ex bt \
  -ex 'monitor fault' -ex continue -ex 'monitor fault' -ex continue -ex 'monitor fault' -ex 'p/x $pc' -ex kill 2>&1)
wait "$pid"
has "$g" '^#0 .*Divide' "the first trapped divide stops the debugger in Divide"
has "$g" '^HardFault, forced: UsageFault: divide by zero$' "escalated while UsageFault is disabled"
has "$g" '^CFSR  0x02000000$' "CFSR holds DIVBYZERO"
has "$g" '^HFSR  0x40000000$' "HFSR holds FORCED"
has "$g" '^UsageFault: divide by zero$' "the next one goes to UsageFault_Handler"
has "$g" '^BusFault: precise data bus error at 0x30000000$' "the read of nothing gives BFAR"
has "$g" '^last fault: bus fault on read at 0x[0-9A-F]{8} in ReadNowhere' "the last fault and where"

"$tool" "$elf" --no-plot --out f.csv >/dev/null 2>report.txt
grep -qE '^fault status   HardFault, forced: UsageFault: divide by zero, PC 0x[0-9A-F]{8} in Divide$' report.txt ||
  fail "the report names the fault from its status: $(grep fault report.txt)"

elf="$dir/core_ItmCycles.elf"
"$tool" "$elf" --no-plot --out i.csv --itm itm.txt >/dev/null 2>report.txt || fail "the ITM image: $(cat report.txt)"
[ "$(cat itm.txt)" = "hello from the ITM" ] || fail "--itm wrote: $(cat itm.txt)"
serve "$elf" --no-plot --out s.csv
g=$(timeout 60 gdb-multiarch -q -batch -nx "$elf" -ex "target remote 127.0.0.1:$port" -ex 'break SumTo' -ex continue \
  -ex 'monitor itm' -ex finish -ex 'p g_sum' -ex kill 2>&1)
wait "$pid"
has "$g" '^hello from the ITM$' "monitor itm"
has "$g" '= 5050$' "the function ran to its end"

# Nested handlers: monitor nvic shows both active, gdb unwinds through both exception frames.
elf="$dir/core_Nesting.elf"
serve "$elf" --no-plot --out s.csv
g=$(timeout 60 gdb-multiarch -q -batch -nx "$elf" -ex "target remote 127.0.0.1:$port" -ex 'break SPI1_Int_Handler' \
  -ex continue -ex 'monitor nvic' -ex bt -ex kill 2>&1)
wait "$pid"
has "$g" '^IRQ [0-9]+ +SPI0_Int_Handler +enabled - active +priority 0x80$' "SPI0 preempted, still active"
has "$g" '^IRQ [0-9]+ +SPI1_Int_Handler +enabled - active +priority 0x40$' "SPI1 running"
has "$g" '^exc 14 PendSV_Handler +enabled - - +priority 240$' "PendSV's priority"
has "$g" '^#2 +SPI0_Int_Handler' "gdb unwinds into the preempted handler"
has "$g" '^#4 +main' "and on to main"

finish gdb_core
