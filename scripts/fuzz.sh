#!/usr/bin/env bash
# Fuzzes the ELF loader, the spectra parser, the option parsers, the CSV and WAV recording readers,
# the debugger stub's packet handling, the saved state reader and the machine file with libFuzzer (clang 14, with
# AddressSanitizer and UndefinedBehaviorSanitizer), each for a bounded time: ./scripts/fuzz.sh
# [SECONDS, default 60]. New inputs go to a scratch corpus; a crash is saved under
# tests/fuzz/reproducers/TARGET/, where the CTest replay keeps it as a regression test.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
./scripts/setup.sh
command -v clang++-14 >/dev/null || { echo "fuzz: clang++-14 is missing: apt-get install clang-14 libclang-rt-14-dev" >&2; exit 1; }
CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEK_FUZZ=ON >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target fuzz_elf fuzz_spectra fuzz_options fuzz_csv fuzz_wav fuzz_stub fuzz_state fuzz_machine
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
status=0
for target in elf spectra options csv wav stub state machine; do
  mkdir -p "$scratch/$target"
  log="$scratch/$target.log"
  if ! "build-fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
      -artifact_prefix="tests/fuzz/reproducers/$target/" "$scratch/$target" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    status=1
  fi
  runs=$(grep -o 'Done [0-9]* runs' "$log" | tail -1 || true)
  echo "fuzz_$target: ${runs:-no summary}; findings: $(grep -c '^==[0-9]*==ERROR\|^SUMMARY' "$log" || true)"
done
exit "$status"
