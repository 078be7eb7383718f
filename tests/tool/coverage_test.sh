#!/usr/bin/env bash
# The firmware's coverage from a run, read by lcov and genhtml, and its cycle profile, read by
# callgrind_annotate: the delay's loop lines count what
# its units imply, the receive path runs only with console input, a function the run never
# enters has no hits, and skipped passes count as run (the tracefile is the same without
# fast-forward).
tool="$(realpath "$1")"
repo="$(realpath "$(dirname "$0")/../..")"
source "$(dirname "$0")/../common.sh"

run() {  # run NAME ARGS...: a run with its tracefile NAME.info
  local name="$1"
  shift
  "$tool" --no-plot --out "$name.csv" --coverage "$name.info" "$@" >/dev/null 2>"$name.txt" ||
    fail "$name: exited $?: $(tail -1 "$name.txt")"
}
run plain
run slow --no-fast-forward
run typed --input 400ms:K

summary=$(lcov --rc lcov_branch_coverage=1 --summary plain.info 2>&1) || fail "lcov --summary: $summary"
grep -qE 'lines\.+: [0-9.]+% \([0-9]+ of [0-9]+ lines\)' <<<"$summary" || fail "no line figure: $summary"
grep -qE 'branches\.+: [0-9.]+% \([0-9]+ of [0-9]+ branches\)' <<<"$summary" || fail "no branch figure: $summary"
cmp -s plain.info slow.info || fail "the tracefile changes with fast-forward off: $(diff plain.info slow.info | head -4)"

# record FILE SF: the record of one source file.
record() { awk -v sf="SF:$2" '$0 == sf {on = 1} on {print} /^end_of_record/ {on = 0}' "$1"; }
da() { record "$1" "$2" | sed -n "s/^DA:$3,//p"; }
# Source paths are absolute: the tools find the sources from any folder.
driver=$repo/firmware/board/VarnekDriver.cpp
line() { grep -n -- "$1" "$driver" | head -1 | cut -d: -f1; }
dec=$(line 'DelayTime--;')
inc=$(line 'pass = pass + 1;')
rx=$(line 'ucComRx = static_cast')
outer=$(line 'while (DelayTime != 0)')
digit=$(line 'PutChar(static_cast<unsigned char>(n < 10')
# One Delay1(20200) before the first sensor access and a Delay1(5) after each of 780 frames.
[ "$(da plain.info $driver "$dec")" = 24100 ] || fail "Delay1's countdown ran $(da plain.info $driver "$dec") times, not 24100"
[ "$(da plain.info $driver "$inc")" = $((24100 * 32)) ] || fail "the inner pass ran $(da plain.info $driver "$inc") times"
[ "$(da plain.info $driver "$rx")" = 0 ] || fail "the receive line ran without input: $(da plain.info $driver "$rx")"
[ "$(da typed.info $driver "$rx")" = 1 ] || fail "the receive line ran $(da typed.info $driver "$rx") times for one byte"
# The countdown's test: taken into the body once a unit, not taken once a call (781 calls).
record plain.info $driver | grep -q "^BRDA:$outer,0,0,24100$" || fail "outer loop taken: $(record plain.info $driver | grep "^BRDA:$outer,")"
record plain.info $driver | grep -q "^BRDA:$outer,0,1,781$" || fail "outer loop not taken: $(record plain.info $driver | grep "^BRDA:$outer,")"
# The identifier 0A51's digits: an if-then-else block chooses '0' + n three times, n + 0x37 once.
brda=$(record plain.info $driver | grep "^BRDA:$digit," | cut -d, -f2- | tr '\n' ' ')
[ "$brda" = "0,0,3 0,1,1 1,0,1 1,1,3 " ] || fail "the digit's IT block: $brda"
record plain.info "$repo/firmware/startup/startup_Varnek.cpp" | grep -q '^FNDA:0,HardFault_Handler$' ||
  fail "HardFault_Handler, never entered, has hits"
record plain.info $driver | grep -q '^FNDA:781,Delay1$' || fail "Delay1 entered: $(record plain.info $driver | grep 'FNDA:.*,Delay1$')"

# Runs merge, and the report is drawn from any folder, the sources found.
lcov -q -a plain.info -a typed.info -o merged.info 2>merge.txt || fail "lcov -a: $(tail -1 merge.txt)"
[ "$(da merged.info $driver "$dec")" = 48200 ] || fail "merged countdown: $(da merged.info $driver "$dec")"
mkdir elsewhere
(cd elsewhere && genhtml -q --branch-coverage -o "$work/html" "$work/plain.info") >genhtml.txt 2>&1 ||
  fail "genhtml: $(tail -2 genhtml.txt)"
[ -s html/index.html ] || fail "genhtml wrote no index"
grep -rq 'DelayTime--;' html || fail "genhtml drew no source lines"
# The cycle profile: its total is the report's cycles; the delay and the busy-line poll (split
# between DioRd and its caller) take the most; skipped passes count, calls inside them too.
"$tool" --no-plot --out p.csv --profile p.out >/dev/null 2>p.txt || fail "--profile: $(tail -1 p.txt)"
"$tool" --no-plot --out q.csv --profile q.out --no-fast-forward >/dev/null 2>q.txt || fail "--profile, slow: $(tail -1 q.txt)"
cmp -s p.out q.out || fail "the profile changes with fast-forward off: $(diff p.out q.out | head -4)"
cycles=$(sed -n 's/^cycles  *\([0-9]*\) .*/\1/p' p.txt)
annotated=$(callgrind_annotate p.out 2>&1) || fail "callgrind_annotate: $(tail -2 <<<"$annotated")"
total=$(sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' <<<"$annotated" | tr -d ,)
[ -n "$cycles" ] && [ "$total" = "$cycles" ] || fail "the profile's total $total against the report's cycles $cycles"
# Its own costs, summed here: every "line cycles" pair but those that follow a calls= line.
own=$(awk '/^calls=/ {skip = 1; next} /^[0-9]+ [0-9]+$/ {if (!skip) s += $2; skip = 0; next} {skip = 0} END {print s}' p.out)
[ "$own" = "$cycles" ] || fail "the profile's own cycles add up to $own, the report's cycles are $cycles"
top=$(sed -n '/file:function/,/^$/p' <<<"$annotated" | grep -E '^ *[0-9,]+ ' | head -3 | sed 's/.*://' | sort | tr '\n' ' ')
[ "$top" = "Delay1 DioRd QuelsorReadThreeAxisData " ] || fail "the top three by own cycles: $top"
main=$(callgrind_annotate --inclusive=yes p.out 2>&1 | grep -E ':main$' | sed -n 's/^ *\([0-9,]*\) .*/\1/p' | tr -d ,)
[ -n "$main" ] && [ $((main * 100 / cycles)) -ge 99 ] || fail "main's cycles, its calls included: $main of $cycles"
# Each function once, under the file it is defined in, as every call names it; names demangled;
# lines inlined from another file under that file.
[ -z "$(grep '^fn=' p.out | sort | uniq -d)" ] || fail "functions named twice: $(grep '^fn=' p.out | sort | uniq -d | head -3)"
grep -q '^fn=_Z' p.out && fail "a mangled name: $(grep '^fn=_Z' p.out | head -1)"
grep -q '^fn=(anonymous namespace)::Frame(unsigned char\*, unsigned char\*)$' p.out || fail "Frame is not demangled"
awk '/^fl=/ { fl = substr($0, 4) } /^fn=/ { home[substr($0, 4)] = fl }
     /^cfl=/ { cfl = substr($0, 5) } /^cfn=/ { want[substr($0, 5)] = cfl }
     END { for (f in want) if (home[f] != want[f]) { print f " at " home[f] ", called at " want[f]; exit 1 } }' p.out >mismatch.txt ||
  fail "a call names its callee under another file: $(cat mismatch.txt)"
awk '/^fn=DioRd$/ { on = 1; next } /^fn=/ { on = 0 } on' p.out >diord.txt
grep -q "^fi=$repo/firmware/periph/RegAccess.h$" diord.txt && [ "$(sed -n '/^fi=/{n;p}' diord.txt | cut -d' ' -f1)" = "$(grep -n 'ldrb %0' "$repo/firmware/periph/RegAccess.h" | head -1 | cut -d: -f1)" ] ||
  fail "DioRd's inlined read is not under RegAccess.h at its line: $(cat diord.txt | tr '\n' ' ')"
# From any folder callgrind_annotate finds the sources and annotates them.
(cd elsewhere && callgrind_annotate --auto=yes "$work/p.out") >annotated.txt 2>&1
grep -q "^-- Auto-annotated source: $repo/firmware/board/VarnekDriver.cpp" annotated.txt && ! grep -q 'could not be found' annotated.txt ||
  fail "callgrind_annotate did not find the sources: $(grep -E 'Auto-annotated|could not' annotated.txt | head -3)"
# A run from a saved state: what ran before it has an entry of its own, so the total is still the
# report's cycles.
"$tool" --no-plot --out st.csv --save-state at400.state --save-at 400ms >/dev/null 2>&1 || fail "the state for the loaded profile"
"$tool" --no-plot --out ld.csv --load-state at400.state --profile ld.out >/dev/null 2>ld.txt || fail "loaded --profile: $(tail -1 ld.txt)"
ld_cycles=$(sed -n 's/^cycles  *\([0-9]*\) .*/\1/p' ld.txt)
ld_total=$(callgrind_annotate ld.out 2>&1 | sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' | tr -d ,)
[ "$ld_total" = "$ld_cycles" ] && grep -q '^fn=(before the saved state)$' ld.out ||
  fail "a loaded run's profile totals $ld_total, its report's cycles are $ld_cycles"
# The image is read once, before the run: replaced while a live run goes on, its tracefile still
# maps through the lines of the image that ran.
cp "$(dirname "$tool")/../firmware/firmware.elf" copy.elf
rm -f report.txt
"$tool" copy.elf --no-plot --console tcp:0 --max-time 1500ms --out live.csv --coverage live.info >/dev/null 2>report.txt &
pid=$!
for _ in $(seq 500); do grep -q '^board: idle' report.txt 2>/dev/null && break; sleep 0.02; done
cp /bin/true copy.elf
wait "$pid" || fail "the live run with its image replaced: exit $?: $(tail -1 report.txt)"
[ "$(da live.info $driver "$dec")" = 24100 ] || fail "the live run's countdown: $(da live.info $driver "$dec")"
# An image without a line table is refused before the run, and the file named is kept.
arm-none-eabi-strip --strip-debug "$(dirname "$tool")/../firmware/firmware.elf" -o nodebug.elf
echo mine >kept.info
"$tool" nodebug.elf --no-plot --out nd.csv --coverage kept.info >/dev/null 2>nd.txt
[ $? -eq 2 ] || fail "an image without a line table: exited $?"
[ "$(wc -l <nd.txt)" -eq 1 ] && grep -q 'no line table' nd.txt || fail "the refusal: $(cat nd.txt)"
[ "$(cat kept.info)" = mine ] || fail "the tracefile named was touched"
finish coverage
