#!/usr/bin/env bash
# The board as an IDE drives it, with gdb-multiarch: the launch sequence an IDE's external-server
# mode sends (extended-remote, monitor reset halt, load, monitor reset init, break main,
# continue), its attach (monitor halt), reset run then halt, a second gdb that reads a variable
# live while the first holds the board and is refused what would change it, and time navigation:
# a bookmark at the readout, a run on, and a return there with the registers and XAxisBuffer as
# they were.
set -u
tool="$(realpath "$1")"
elf="$(realpath "$2")"
source "$(dirname "$(realpath "$0")")/../common.sh"
source "$(dirname "$(realpath "$0")")/serve.sh"

# start ARGS...: a board with a debugger's port, its spectra not plotted.
start() { serve --no-plot --out out.csv "$@"; }
gdb_batch() { timeout 120 gdb-multiarch -q -nx -batch "$elf" -ex "target extended-remote 127.0.0.1:$port" "$@" 2>&1; }
# wait_file NAME: until another process has made it.
wait_file() { for _ in $(seq 3000); do [ -e "$1" ] && return 0; sleep 0.02; done; fail "never came: $1"; }

# Launch: every monitor command known, the image loaded, the stop at main.
start
g=$(gdb_batch -ex 'monitor reset halt' -ex load -ex 'monitor reset init' -ex 'break main' -ex continue \
  -ex 'monitor halt' -ex 'info symbol $pc' -ex detach)
grep -q 'unknown monitor command' <<<"$g" && fail "launch: a monitor command is unknown: $(grep unknown <<<"$g")"
[ "$(grep -c '^power-on reset: the core is at the reset vector$' <<<"$g")" -eq 2 ] ||
  fail "launch: reset halt and reset init did not both reset: $g"
grep -q '^Breakpoint 1, main ()' <<<"$g" || fail "launch: no stop at main: $(tail -5 <<<"$g")"
grep -q '^the core is halted at main$' <<<"$g" || fail "launch: monitor halt: $(grep halted <<<"$g")"
wait "$pid" || fail "launch: after detach the run exited $?: $(tail -1 err.txt)"

# Attach to a board the first client let run: a second session halts it where it rests.
start
g=$(gdb_batch -ex 'monitor reset run' -ex "shell while ! grep -q '^board: idle' err.txt; do sleep 0.02; done" \
  -ex 'monitor halt' -ex 'maintenance flush register-cache' -ex 'info symbol $pc' -ex 'print XAxisBuffer[5]' -ex kill)
grep -q '^power-on reset: the core runs from the reset vector$' <<<"$g" || fail "reset run: $g"
grep -q '^the core is halted at main$' <<<"$g" || fail "reset run: not halted in main: $(grep -i halt <<<"$g")"
grep -qE '^main \+ [0-9]+ in section \.text' <<<"$g" || fail "reset run: halted outside main: $(grep section <<<"$g")"
grep -qE '^\$1 = [1-9]' <<<"$g" || fail "reset run: XAxisBuffer[5] after idle: $(grep '^\$1' <<<"$g")"
wait "$pid"

# A second client while the first holds the board: it reads live, and is refused at once what
# would change the board or its run.
start
gdb_batch -ex 'break QuelsorReadFFTData' -ex continue -ex 'shell touch held' \
  -ex "shell while [ ! -e read ]; do sleep 0.02; done" -ex continue -ex 'shell touch moved' \
  -ex "shell while [ ! -e done ]; do sleep 0.02; done" -ex kill >first.txt &
first=$!
wait_file held
mkfifo cmds
timeout 120 gdb-multiarch -q -nx "$elf" -ex "target extended-remote 127.0.0.1:$port" <cmds >second.txt 2>&1 &
second=$!
exec 5>cmds
printf '%s\n' 'print XAxisBuffer[3]' 'set var XAxisBuffer[3] = 5' 'print XAxisBuffer[3]' 'monitor reset' \
  'monitor when' 'stepi' 'shell touch read' >&5
wait_file moved
printf '%s\n' 'print XAxisBuffer[3]' 'info symbol $pc' detach quit >&5
exec 5>&-
wait "$second"
touch done
wait "$first"
wait "$pid"
s=$(cat second.txt)
[ "$(grep -c '^(gdb) \$[12] = 0$' <<<"$s")" -eq 2 ] || fail "second client: XAxisBuffer[3] before the readout: $s"
grep -q 'Cannot access memory at address 0x20000014' <<<"$s" || fail "second client: its write was not refused: $s"
grep -q 'monitor reset would change the board: another debugger holds it' <<<"$s" ||
  fail "second client: monitor reset was not refused: $s"
grep -q 'another debugger holds the board: this connection only reads' <<<"$s" ||
  fail "second client: stepi was not refused: $s"
grep -qE '\$3 = [1-9]' <<<"$s" || fail "second client: the readout the first client ran on is not seen: $s"
grep -q '^Breakpoint 1, QuelsorReadFFTData (DataBuff=.*<YAxisBuffer>' first.txt ||
  fail "first client: its second stop: $(grep Breakpoint first.txt)"

# Time navigation: a bookmark at the X readout, a run on to the Y readout, and back.
start
g=$(gdb_batch -ex 'break QuelsorReadFFTData' -ex continue -ex 'monitor bookmark readout' -ex 'info registers' \
  -ex 'print XAxisBuffer' -ex 'print/x $pc' -ex continue -ex 'print XAxisBuffer[3]' -ex 'monitor goto readout' \
  -ex 'maintenance flush register-cache' -ex 'info registers' -ex 'print XAxisBuffer' -ex 'monitor when' \
  -ex 'monitor bookmarks' -ex 'monitor goto nowhere' -ex 'monitor goto 10ms' -ex 'monitor when' \
  -ex 'monitor goto insn 5000' -ex 'monitor goto end' -ex 'monitor when' -ex kill)
regs=$(grep -E '^(r[0-9]+|sp|lr|pc|xpsr|msp|psp|primask|basepri|faultmask|control) ' <<<"$g")
[ "$(wc -l <<<"$regs")" -eq 46 ] || fail "goto: two register listings expected: $regs"
[ "$(head -23 <<<"$regs")" = "$(tail -23 <<<"$regs")" ] ||
  fail "goto: the registers differ from the bookmark's: $(diff <(head -23 <<<"$regs") <(tail -23 <<<"$regs"))"
bufs=$(grep -E '^\$[0-9]+ = \{' <<<"$g" | sed 's/^\$[0-9]* = //')
[ "$(wc -l <<<"$bufs")" -eq 2 ] && [ "$(head -1 <<<"$bufs")" = "$(tail -1 <<<"$bufs")" ] ||
  fail "goto: XAxisBuffer differs from the bookmark's: $bufs"
grep -qE '^\$[0-9]+ = [1-9]' <<<"$g" || fail "goto: the run on did not read X out: $(grep '^\$' <<<"$g")"
grep -qE '^[0-9.]+ ms of virtual time, [0-9]+ instructions, at QuelsorReadFFTData; in the past' <<<"$g" ||
  fail "goto: monitor when after the jump: $(grep 'virtual time' <<<"$g")"
grep -qE '^readout +[0-9.]+ ms$' <<<"$g" || fail "goto: monitor bookmarks: $g"
grep -q "^no bookmark 'nowhere'; monitor bookmarks lists them" <<<"$g" || fail "goto: an unknown bookmark: $g"
grep -qE '^10\.000000 ms of virtual time, [0-9]+ instructions, at [A-Za-z0-9_]+; in the past' <<<"$g" ||
  fail "goto: monitor goto 10ms: $(grep 'virtual time' <<<"$g")"
grep -qE 'at QuelsorReadFFTData; in the present' <<<"$g" || fail "goto: monitor goto end: $(grep 'virtual time' <<<"$g")"
grep -qE '^[0-9.]+ ms of virtual time, 5000 instructions, at [A-Za-z0-9_]+; in the past' <<<"$g" ||
  fail "goto: monitor goto insn 5000: $(grep 'virtual time' <<<"$g")"
wait "$pid"

# gdb's own record: it records on its side, step by step, from where it began; record stop gives
# the reverse commands back to the board's history, which reaches back past where gdb began.
start
g=$(gdb_batch -ex 'break main' -ex continue -ex record -ex next -ex 'info record' -ex 'record stop' -ex 'reverse-next' \
  -ex kill)
grep -q 'internal-error' <<<"$g" && fail "record: gdb failed: $(grep -m1 internal-error <<<"$g")"
grep -q '^Active record target: record-full' <<<"$g" || fail "record: gdb did not record: $g"
grep -q '^Process record is stopped and all execution logs are deleted.' <<<"$g" || fail "record stop: $g"
[ "$(grep -c '^20	  VarnekInitialise();' <<<"$g")" -eq 2 ] ||
  fail "record: a reverse-next after record stop did not come back to main's first line: $g"
wait "$pid"

# A function the linker dropped keeps its debug information at address 0, in the vector table: a
# breakpoint there is refused when gdb inserts it, rather than planted where no code runs.
start
g=$(gdb_batch -ex 'break RecString' -ex continue -ex delete -ex 'break QuelsorReadFFTData' -ex continue -ex kill)
grep -q '^Breakpoint 1 at 0x0: file .*VarnekDriver.cpp' <<<"$g" || fail "dropped function: gdb placed it elsewhere: $g"
grep -q '^Cannot insert hardware breakpoint 1\.' <<<"$g" || fail "dropped function: the breakpoint at 0 was taken: $g"
grep -q '^Breakpoint 2, QuelsorReadFFTData' <<<"$g" || fail "dropped function: the run did not go on after delete: $g"
wait "$pid"

# A watchpoint on a write-only register: a write stops, and gdb reads the last value written.
start
g=$(gdb_batch -ex 'break QuelsorReadFFTData' -ex continue -ex 'watch *(volatile unsigned char *)0x40004008' \
  -ex continue -ex 'print/x *(unsigned char *)0x40004008' -ex kill)
grep -A4 '^Hardware watchpoint 2: ' <<<"$g" | grep -qE '^New value = [1-9]' ||
  fail "write-only SPITX: the write was not seen: $(grep -A5 'watchpoint 2' <<<"$g")"
grep -qE '^0x[0-9a-f]+ in SpiTx ' <<<"$g" || fail "write-only SPITX: not stopped in SpiTx: $g"
grep -qE '^\$1 = 0x[1-9a-f]' <<<"$g" || fail "write-only SPITX: the value written does not read back: $g"
wait "$pid"

# A console client that hangs up while a debugger holds the run leaves the board, the debugger and
# the console to the next client.
start --console pty --console-link "$PWD/link"
gdb_batch -ex 'break QuelsorReadFFTData' -ex continue -ex 'shell touch readout' \
  -ex "shell while ! grep -q '^console: the client hung up' err.txt; do sleep 0.02; done" -ex continue \
  -ex 'shell touch again' -ex "shell while [ ! -e second.txt ]; do sleep 0.02; done" -ex kill >hangup.txt &
first=$!
wait_file readout
timeout 20 socat -u "$PWD/link,raw,echo=0" "SYSTEM:head -c 17 >first.txt"
wait_file again
timeout 20 socat -u "$PWD/link,raw,echo=0" "SYSTEM:cat >second.txt" &
wait "$first"
wait "$pid"
[ "$(cat first.txt)" = "Product ID: 0A51" ] || fail "hang-up: the first client read '$(cat first.txt)'"
grep -q '^console: the client hung up; the board runs on for the debugger and the console waits at /dev/pts/' err.txt ||
  fail "hang-up: not told: $(grep console err.txt)"
grep -q '^Breakpoint 1, QuelsorReadFFTData (DataBuff=.*<YAxisBuffer>' hangup.txt ||
  fail "hang-up: the board and its debugger did not go on: $(tail -3 hangup.txt)"
grep -q 'killed by the debugger' err.txt || fail "hang-up: the run ended otherwise: $(tail -2 err.txt)"

finish gdb_ide
