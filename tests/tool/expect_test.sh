#!/usr/bin/env bash
# What a CI job states about a run: each expectation met or failed with its one line, the exit
# status of a failed one, a --fail-on that ends the run at the character that completed it, and
# the readout's check naming the slip in each image that has one.
set -u
tool="$(realpath "$1")"
fw="$(realpath "$2")"
machines="$(cd "$(dirname "$0")/../../machines" && pwd)"
source "$(dirname "$(realpath "$0")")/../common.sh"

run() {  # run STATUS ARGS...: the run exits with STATUS; its report in err.txt
  local status="$1"
  shift
  "$tool" --no-plot "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" -eq "$status" ] || fail "$* exited $got, expected $status: $(grep varnek-run err.txt | head -3)"
}
has() { grep -qF -- "$1" err.txt || fail "the report lacks '$1': $(grep -E 'varnek-run|expect' err.txt | head -5)"; }

# All met: exit 0, each said with what was seen.
run 0 "$fw/firmware.elf" --json met.json --expect 'Product ID: 0A51@<340ms' --expect-re 'ID: [0-9A-F]{4}\n' \
  --fail-on 'rror' --expect-peak 'x@30Hz=0.80g±3%' --expect-peak 'z@2x=0.45g+-5%' --expect-readout
has "expect         --expect 'Product ID: 0A51@<340ms': met, 'Product ID: 0A51' at 333.965 ms"
has "expect         --expect-peak 'x@30Hz=0.80g±3%': met, X peak 0.8004 g at 29.66 Hz"
has "expect         --expect-peak 'z@2x=0.45g+-5%': met, Z peak 0.4487 g at 59.31 Hz"
has "met, the firmware's buffers hold what the sensor sent: 768 of 768 values"
# The match's time is its last character's: the line's end comes one character later (86.8 us on
# the line, and the firmware's wait between characters).
/usr/bin/python3 - met.json <<'PY' || fail "the JSON's match times"
import json, sys
j = json.load(open(sys.argv[1]))
e = j["expectations"]
assert [x["met"] for x in e] == [True] * 6, e
assert 86.8 <= j["console_lines"][0]["end_us"] - e[0]["at_us"] < 100, (j["console_lines"][0], e[0])
assert e[1]["at_us"] == j["console_lines"][0]["end_us"] and e[2]["at_us"] is None, e
PY

# Each failure: status 4, the outputs written all the same, one line saying expected and seen.
rm -f spectra.csv
run 4 "$fw/firmware.elf" --expect 'Product ID: 0A51@<333.9ms' --expect 'Product ID: 0A52' \
  --expect-peak 'y@30Hz=0.80g±3%' --expect-peak 'y@500Hz=0.1g±3%'
has "outcome        the firmware reached idle in main after 817.940 ms; 4 of 4 expectations failed"
has "varnek-run: expected 'Product ID: 0A51' by 333.900 ms; the console held 'Product ID: 0A5' at 333.877 ms, and showed it at 333.965 ms"
has "varnek-run: expected 'Product ID: 0A52'; the console held 'Product ID: 0A51\n' at 334.053 ms"
has "varnek-run: expected a peak of 0.80 g ±3% on Y near 30 Hz; the peak there is 0.5999 g at 29.69 Hz"
has "varnek-run: expected a peak of 0.1 g ±3% on Y near 500 Hz; Y has no peak within 10 Hz of it"
[ -s spectra.csv ] || fail "a run with a failed expectation wrote no spectra"

# The spectra as a file has them: exact, then one bin off by 2 counts.
cp spectra.csv want.csv
run 0 "$fw/firmware.elf" --expect-spectra want.csv --out got.csv
awk -F, 'NR == 5 { $2 += 2 } 1' OFS=, want.csv >off.csv
run 4 "$fw/firmware.elf" --expect-spectra off.csv --tolerance 1 --out got.csv
has "varnek-run: expected the spectra of off.csv within 1 count per bin; 1 of 768 bins differ by more, the most X bin 3 (30 Hz): 7998 where the file has 8000"
run 0 "$fw/firmware.elf" --expect-spectra off.csv --tolerance 2 --out got.csv

# --fail-on ends the run at the character that completes its match: nothing but the state is
# written, and the figures stop there.
echo keep >kept.csv
run 4 "$fw/firmware.elf" --fail-on 'ID: [0-9A-F]' --out kept.csv --save-on-failure ended.state
has "outcome        the run ended at 333.700 ms: the console showed what --fail-on forbids; 1 of 1 expectation failed"
has "stopped        333.700 ms, in PutChar"
has "varnek-run: the console showed 'ID: 0' at 333.700 ms, which --fail-on 'ID: [0-9A-F]' forbids"
[ "$(cat kept.csv)" = keep ] || fail "a run a --fail-on ended replaced the spectra"
[ -s ended.state ] || fail "a run a --fail-on ended wrote no state"

# The readout's slips, each named where --expect-readout fails.
for slip in "bytes_swapped:(bytes swapped)" "no_priming:(shifted by 1 bin (entry k holds the sensor's k-1))" \
  "axes_swapped:(axes swapped: X holds Y, Y holds X)"; do
  run 4 "$fw/firmware_${slip%%:*}.elf" --expect-readout
  has "varnek-run: expected the firmware's buffers to hold what the sensor sent; "
  has "${slip#*:}"
done

# A described machine gives its speed for orders, and a mistake in one is refused naming its key.
run 0 "$fw/firmware.elf" --machine "$machines/imbalance-3000rpm.toml" --expect-peak 'x@1x=1.60g±2%' \
  --expect-peak 'y@2x=0.09g±5%'
has "met, X peak 1.5992 g at 50.00 Hz"
printf 'rpm = 1780\n[imbalance]\nx = [[1, 0.8]]\nq = 3\n' >bad.toml
"$tool" --no-plot --machine bad.toml >out.txt 2>err.txt
[ $? -eq 2 ] && [ "$(cat err.txt)" = "varnek-run: bad.toml: imbalance.q: unknown key (known here: x, y, z)" ] ||
  fail "a machine file's unknown key: $(cat err.txt)"
mkdir machine.toml
"$tool" --no-plot --machine machine.toml >out.txt 2>err.txt
[ $? -eq 2 ] && [ "$(cat err.txt)" = "varnek-run: machine.toml: is a directory, not a machine file" ] ||
  fail "a directory as the machine file: $(cat err.txt)"

# Refused before the run, in one line.
for bad in "--expect-peak=x@2x=1g±1%:running speed" "--fail-on=(:not a regular expression" \
  "--expect=ID@<soon:not a duration" "--tolerance=3:goes with --expect-spectra" \
  "--expect-spectra=missing.csv:missing.csv"; do
  "$tool" --no-plot --spectra want.csv "${bad%%:*}" >out.txt 2>err.txt
  status=$?
  [ "$status" -eq 2 ] && [ "$(wc -l <err.txt)" -eq 1 ] && grep -qF -- "${bad#*:}" err.txt ||
    fail "${bad%%:*} exited $status: $(cat err.txt)"
done

finish expect
