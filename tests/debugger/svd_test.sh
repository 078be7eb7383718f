#!/usr/bin/env bash
# The SVD file varnek-run writes, proved against the models: parsed with Python's XML library
# inside gdb-multiarch connected to a board just reset, every register's reset value read at its
# address, and every field of every writable register written alone through the bus and read back
# at its mask. The build's own copy is the one the tool writes, and --write-svd goes alone.
set -u
tool="$(realpath "$1")"
built="$(realpath "$2")"
elf="$(realpath "$3")"
check="$(dirname "$(realpath "$0")")/svd_check.py"
source "$(dirname "$(realpath "$0")")/../common.sh"
source "$(dirname "$(realpath "$0")")/serve.sh"

"$tool" --write-svd board.svd 2>err.txt || fail "--write-svd: $(cat err.txt)"
cmp -s board.svd "$built" || fail "the build's SVD is not the one --write-svd writes"
for block in CLKCTL WDT GP0 GP1 GP2 SPI0 SPI1 UART NVIC SysTick SCB DCB DWT ITM; do
  grep -q "<name>$block</name>" board.svd || fail "no block $block in the SVD"
done
grep -A6 '<name>SPIRX</name>' board.svd | grep -q '<readAction>modify</readAction>' ||
  fail "SPIRX's read takes a byte, the SVD does not say so"
grep -A4 '<name>SPITX</name>' board.svd | grep -q '<access>write-only</access>' || fail "SPITX is not write-only"

"$tool" --write-svd again.svd --no-plot 2>err.txt
[ $? -eq 2 ] && grep -q 'give it alone' err.txt || fail "--write-svd with a run's option: $(cat err.txt)"

serve --no-plot --out out.csv
g=$(timeout 120 gdb-multiarch -q -nx -batch "$elf" -ex "target extended-remote 127.0.0.1:$port" \
  -ex "python SVD = '$PWD/board.svd'" -ex "source $check" -ex kill 2>&1)
wait "$pid"
grep -qE '^svd: 3[0-9][0-9] registers, 2[0-9][0-9] fields written$' <<<"$g" || fail "the check did not run whole: $g"
grep -q '^svd problem' <<<"$g" && fail "the SVD disagrees with the models: $(grep '^svd problem' <<<"$g")"

finish svd
