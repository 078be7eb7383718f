#!/usr/bin/env bash
# A gdb session that only waits: gdb-multiarch continues over a long capture to the readout, then
# kills the run. Timed against the same capture without a debugger, side by side:
#   farm-bench -n 9 --vs "varnek-run --no-plot --out s.csv --capture-time 1000s --max-time 1100s" \
#     -- bench/gdb_wait.sh build/tools/varnek-run build/firmware/firmware.elf 1000s
set -u
tool="$(realpath "$1")"; elf="$(realpath "$2")"; capture="$3"
dir="$(mktemp -d)"; cd "$dir"
"$tool" "$elf" --no-plot --out s.csv --capture-time "$capture" --max-time 86400s --gdb 0 >out.txt 2>err.txt &
pid=$!
for _ in $(seq 500); do grep -q '^gdb: listening on 127.0.0.1:' err.txt 2>/dev/null && break; sleep 0.01; done
port=$(sed -n 's/^gdb: listening on 127.0.0.1:\([0-9]*\)$/\1/p' err.txt)
gdb-multiarch -q -batch -nx "$elf" -ex "target remote :$port" -ex 'break QuelsorReadFFTData' -ex continue -ex 'monitor time' -ex kill >gdb.txt 2>&1
wait $pid
grep -q "QuelsorReadFFTData" gdb.txt || { cat gdb.txt; exit 1; }
cd /; rm -rf "$dir"
