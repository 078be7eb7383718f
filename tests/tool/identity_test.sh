#!/usr/bin/env bash
# The identity table with fast-forward on and off, and moved to a second board through its saved
# state at every scheduled event: every scenario's console, spectra, JSON, waveform file and report
# figures byte for byte the same. And the default run does skip.
tool="$(realpath "$1")"
scripts="$(realpath "$(dirname "$0")/../../scripts")"
source "$(dirname "$0")/../common.sh"

"$scripts/identity.sh" "$tool" on >/dev/null 2>&1 || fail "the table with fast-forward did not run"
"$scripts/identity.sh" "$tool" off -- --no-fast-forward >/dev/null 2>&1 || fail "the table without it did not run"
[ "$(ls on | wc -l)" -ge 12 ] || fail "only $(ls on | wc -l) scenarios"
for d in on/*/; do
  [ -s "$d/spectra.csv" ] || [ -s "$d/console.txt" ] || fail "$(basename "$d"): nothing kept"
done
out=$("$scripts/identity.sh" --compare on off) || fail "fast-forward changed the run: $out"
# And through the saved state at every scheduled event, on a second board each time.
VARNEK_STATE_ROUND_TRIP=1 "$scripts/identity.sh" "$tool" moved >/dev/null 2>&1 || fail "the table through saved states did not run"
out=$("$scripts/identity.sh" --compare on moved) || fail "moving through saved states changed the run: $out"

"$tool" --no-plot --out plain.csv 2>report.txt >/dev/null || fail "the default run failed"
grep -qE '^fast-forward +[0-9]{7,} of them skipped' report.txt || fail "the default run skipped nothing: $(grep fast-forward report.txt)"
"$tool" --no-plot --log log.csv --out logged.csv 2>report.txt >/dev/null
grep -q '^fast-forward   off (the access log' report.txt || fail "with --log: $(grep fast-forward report.txt)"
finish identity
