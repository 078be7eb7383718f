#!/usr/bin/env bash
# The firmware's coverage under the project's own test suite: every board the tests build (the
# GoogleTest boards and each varnek-run of the script tests) leaves an lcov tracefile; they are
# merged into build/coverage/firmware.info, drawn as HTML into build/coverage/html, and the line
# and branch coverage of firmware/ is printed per folder. Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
log="$(mktemp)"
./scripts/build.sh >"$log" 2>&1 || { tail -20 "$log"; exit 1; }
rm -f "$log"
out="$PWD/build/coverage"
rm -rf "$out"
mkdir -p "$out/raw"
VARNEK_COVERAGE_DIR="$out/raw" ctest --test-dir build --parallel "$(nproc)" >"$out/ctest.txt" 2>&1 ||
  { tail -20 "$out/ctest.txt"; echo "coverage: the test suite failed (see $out/ctest.txt)" >&2; exit 1; }

# Merged in groups: lcov takes a file per -a.
shopt -s nullglob
files=("$out"/raw/*.info)
[ ${#files[@]} -gt 0 ] || { echo "coverage: no tracefiles were written" >&2; exit 1; }
merged=()
for ((i = 0; i < ${#files[@]}; i += 50)); do
  args=()
  for f in "${files[@]:i:50}"; do args+=(-a "$f"); done
  lcov -q --rc lcov_branch_coverage=1 "${args[@]}" -o "$out/part$i.info"
  merged+=(-a "$out/part$i.info")
done
lcov -q --rc lcov_branch_coverage=1 "${merged[@]}" -o "$out/firmware.info"
rm -f "$out"/part*.info
genhtml -q --branch-coverage -o "$out/html" "$out/firmware.info"

echo "firmware coverage under the test suite (${#files[@]} boards): $out/html/index.html"
# Source paths are absolute: the folders are named from the repository's top.
awk -F'[:,]' -v top="$PWD/" '
  /^SF:/ { f = substr($0, 4); if (index(f, top) == 1) f = substr(f, length(top) + 1)
           n = split(f, p, "/"); dir = p[1]; for (k = 2; k < n; ++k) dir = dir "/" p[k] }
  /^LF:/ { lf[dir] += $2 } /^LH:/ { lh[dir] += $2 } /^BRF:/ { bf[dir] += $2 } /^BRH:/ { bh[dir] += $2 }
  END {
    printf "%-20s %16s %18s\n", "folder", "lines", "branches"
    for (d in lf) if (d ~ /^firmware\//) {
      printf "%-20s %5.1f%% (%3d/%3d) %5.1f%% (%3d/%3d)\n", d, 100 * lh[d] / lf[d], lh[d], lf[d],
             bf[d] ? 100 * bh[d] / bf[d] : 0, bh[d], bf[d]
      tl += lf[d]; th += lh[d]; tb += bf[d]; tbh += bh[d]
    }
    printf "%-20s %5.1f%% (%3d/%3d) %5.1f%% (%3d/%3d)\n", "firmware/", 100 * th / tl, th, tl, 100 * tbh / tb, tbh, tb
  }' "$out/firmware.info" | { read -r header; echo "$header"; sort; }
