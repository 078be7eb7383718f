#!/usr/bin/env bash
# LLDB against the stub: it learns the target from qHostInfo, qProcessInfo and the memory map
# region by region, then breaks, reads registers and memory, watches a store and steps one
# instruction, without an assertion. Skipped where lldb is not installed.
set -u
tool="$(realpath "$1")"
elf="$(realpath "$2")"
source "$(dirname "$(realpath "$0")")/../common.sh"
command -v lldb >/dev/null || { echo "lldb is not installed: skipped (apt-get install lldb)"; exit 77; }

{
  echo "bin,x,y,z"
  for k in $(seq 0 255); do echo "$k,$((1000 + 3 * k)),$((20000 + 7 * k)),$((40000 + 11 * k))"; done
} >sensor.csv
"$tool" --spectra sensor.csv --no-plot --out s.csv --gdb 0 >/dev/null 2>err.txt &
pid=$!
for _ in $(seq 500); do grep -q '^gdb: listening on 127.0.0.1:' err.txt 2>/dev/null && break; sleep 0.02; done
port=$(sed -n 's/^gdb: listening on 127.0.0.1:\([0-9]*\)$/\1/p' err.txt)
[ -n "$port" ] || { fail "no listening line: $(cat err.txt)"; finish lldb; }

l=$(timeout 60 lldb --batch -o "gdb-remote 127.0.0.1:$port" -o 'register read pc' \
  -o 'breakpoint set -n QuelsorReadFFTData' -o continue -o 'register read sp lr' -o 'memory read -c 8 -f x -s 4 &XAxisBuffer' \
  -o 'breakpoint delete 1' -o 'watchpoint set variable XAxisBuffer[5]' -o continue -o 'register read pc' \
  -o 'thread step-inst' -o 'register read pc' -o 'process kill' "$elf" 2>&1)
wait "$pid"
status=$?
has() { grep -qE -- "$2" <<<"$l" || fail "$3: lldb printed: $(tail -8 <<<"$l")"; }
has "$l" 'pc = 0x[0-9a-f]+ +firmware.elf`(::)?Reset_Handler' "held at the reset vector"
has "$l" 'stop reason = breakpoint 1\.1' "stopped at the breakpoint"
has "$l" 'frame #0: 0x[0-9a-f]+ firmware.elf`.*QuelsorReadFFTData' "in QuelsorReadFFTData"
has "$l" 'sp = 0x2000' "the stack pointer in RAM"
has "$l" '0x20000008: 0x00000000 0x00000000' "XAxisBuffer still empty before the readout"
has "$l" 'Watchpoint created: Watchpoint 1: addr = 0x2000001c size = 4' "the watchpoint set"
has "$l" 'new value: 1015' "the store the watchpoint caught"
has "$l" 'stop reason = watchpoint 1' "stopped by the watchpoint"
has "$l" 'stop reason = instruction step into' "one instruction stepped"
grep -qiE 'assert|GetMemoryRegionInfo' <<<"$l" && fail "lldb complained: $(grep -iE 'assert|GetMemoryRegionInfo' <<<"$l")"
pcs=($(sed -n 's/^ *pc = \(0x[0-9a-f]*\).*/\1/p' <<<"$l"))
[ "${#pcs[@]}" -eq 3 ] && [ $(( ${pcs[2]} - ${pcs[1]} )) -ge 2 ] && [ $(( ${pcs[2]} - ${pcs[1]} )) -le 4 ] ||
  fail "step-inst moved pc ${pcs[1]:-?} -> ${pcs[2]:-?}"
[ "$status" -eq 3 ] || fail "process kill ended the run with $status, not 3"
finish "lldb"
