#!/usr/bin/env bash
# The console on a pseudo-terminal, driven by socat as a user's terminal would be.
set -u
tool="$(realpath "$1")"
source "$(dirname "$(realpath "$0")")/../common.sh"

# A client's last step: hang up only once the board has idled, so the run ends after the capture
# however slow the machine.
printf 'until grep -q "^board: idle" report.txt; do sleep 0.02; done\n' >idle.sh
idle_then_hang_up='sh idle.sh'

# start_console: the tool in the background with its console linked at $work/link.
start_console() {
  rm -f link
  "$tool" --console pty --console-link "$work/link" "$@" >out.txt 2>report.txt &
  pid=$!
  for _ in $(seq 200); do [ -L link ] && return 0; sleep 0.02; done
  fail "no console link appeared: $(cat report.txt)"
  return 1
}

# A client reads exactly the console line; when it hangs up the run ends, reports and removes the link.
if start_console --max-time 20s --out s.csv; then
  timeout 20 socat -u "$work/link,raw,echo=0" "SYSTEM:head -c 17 >read.txt; $idle_then_hang_up"
  wait "$pid" || fail "the run exited non-zero: $(tail -1 report.txt)"
  [ "$(od -An -c read.txt)" = "$(printf 'Product ID: 0A51\n' | od -An -c)" ] || fail "the client read '$(od -An -c read.txt)'"
  grep -q '^console: /dev/pts/' report.txt || fail "the terminal's path was not announced: $(head -1 report.txt)"
  [ ! -e link ] || fail "the link outlived the run"
  [ -s s.csv ] || fail "no spectra after the client hung up"
  grep -qE "^outcome +the console's client hung up at [0-9.]+ ms of virtual time \(the firmware reached idle" report.txt ||
    fail "the outcome does not name the hang-up: $(grep '^outcome' report.txt)"
fi

# What the client types reaches the UART: each byte is served by the interrupt handler and listed
# for replay; nothing the simulator sends comes back as input.
if start_console --max-time 20s --out s2.csv; then
  # Once the console line is in, the firmware idles with its receiver on; then type.
  timeout 20 socat "SYSTEM:head -c 17 >/dev/null; printf xyz; $idle_then_hang_up" "$work/link,raw,echo=0"
  wait "$pid"
  [ "$(grep -c '^typed ' report.txt)" -eq 3 ] || fail "typed: $(grep '^typed ' report.txt | tr '\n' '|')"
  [ "$(sed -n 's/^typed *--input=[0-9.]*us://p' report.txt | tr -d '\n')" = xyz ] || fail "typed bytes: $(grep typed report.txt)"
  [ "$(sed -n 's/^interrupts *\([0-9]*\) served/\1/p' report.txt)" -eq $((18 + 3)) ] ||
    fail "interrupts: $(grep interrupts report.txt), expected bring-up's 18 and one a byte"
  # The listed bytes replay the session without a terminal: the same bytes served at the same times.
  mapfile -t replay < <(sed -n 's/^typed *\(--input=.*\)$/\1/p' report.txt)
  "$tool" "${replay[@]}" --no-plot --out replay.csv >/dev/null 2>replay.txt || fail "the replay failed: $(tail -1 replay.txt)"
  [ "$(sed -n 's/^interrupts *\([0-9]*\) served/\1/p' replay.txt)" -eq $((18 + 3)) ] || fail "the replay served: $(grep interrupts replay.txt)"
fi

# A client that opens the terminal after the firmware has printed still gets the line: picocom,
# which flushes the terminal as it opens it, under script for a terminal of its own.
if command -v picocom >/dev/null && start_console --max-time 20s --out s4.csv; then
  for _ in $(seq 1000); do grep -q '^board: idle' report.txt && break; sleep 0.02; done
  grep -q '^board: idle' report.txt || fail "the board never idled: $(cat report.txt)"
  # It leaves once the line has been quiet for a second; its hang-up ends the run.
  timeout 20 script -qfec "picocom -q -b 115200 --exit-after 1000 $work/link" pico.txt </dev/null >/dev/null 2>&1
  wait "$pid"
  [ "$(tr -d '\r' <pico.txt | grep -c '^Product ID: 0A51$')" -eq 1 ] ||
    fail "picocom, connected late, showed: $(tr -d '\r' <pico.txt | grep -v '^Script' | od -c | head -5)"
fi

# --console-wait holds the core at reset until a client opens the terminal: a client that comes
# late and types at once types at the start of virtual time, not at its wall-clock lateness.
if start_console --console-wait --max-time 20s --out s5.csv; then
  # The client comes late: after a whole other run to idle, during which this one must not start.
  "$tool" --no-plot --out late.csv >/dev/null 2>&1
  timeout 20 socat "SYSTEM:printf w; head -c 17 >got.txt; $idle_then_hang_up" "$work/link,raw,echo=0"
  wait "$pid"
  at=$(sed -n 's/^typed *--input=\([0-9]*\)\.[0-9]*us:w$/\1/p' report.txt)
  [ -n "$at" ] && [ "$at" -lt 200000 ] || fail "with --console-wait the byte was typed at ${at:-?} us: $(grep typed report.txt)"
  [ "$(cat got.txt)" = "Product ID: 0A51" ] || fail "with --console-wait the client read '$(cat got.txt)'"
  grep -q "^console: the core is held at reset until a client connects to /dev/pts/" report.txt ||
    fail "--console-wait did not say it waits, and where: $(head -3 report.txt)"
fi

# The console on a TCP socket: the same line, the same typing and replay list; the run ends when
# the client hangs up.
rm -f report.txt
"$tool" --console tcp:0 --max-time 20s --out s6.csv >out.txt 2>report.txt &
pid=$!
for _ in $(seq 500); do grep -q '^console: 127.0.0.1:' report.txt 2>/dev/null && break; sleep 0.02; done
tcp=$(sed -n 's/^console: 127.0.0.1:\([0-9]*\)$/\1/p' report.txt)
if [ -n "$tcp" ]; then
  timeout 20 socat "SYSTEM:head -c 17 >tcp.txt; printf ab; $idle_then_hang_up" "TCP:127.0.0.1:$tcp"
  wait "$pid" || fail "the TCP console run exited non-zero: $(tail -1 report.txt)"
  [ "$(cat tcp.txt)" = "Product ID: 0A51" ] || fail "the TCP client read '$(cat tcp.txt)'"
  [ "$(sed -n 's/^typed *--input=[0-9.]*us://p' report.txt | tr -d '\n')" = ab ] || fail "typed over TCP: $(grep typed report.txt)"
else
  fail "no TCP console announced: $(cat report.txt)"
fi

# A TCP client that types, shuts down its sending side and reads on: no more input, not a hang-up.
# One that types far faster than the line carries: the console queues a bounded amount, lists only
# what reached the board, and that list replays the run. A state saved during the session gives
# back, when loaded, what was typed after it.
cat >client.py <<'PY'
import socket, sys, time
port, mode = int(sys.argv[1]), sys.argv[2]
s = socket.create_connection(("127.0.0.1", port))
got = b""
while len(got) < 17:
    got += s.recv(64)
open("client-" + mode + ".txt", "wb").write(got)
while "board: idle" not in open("report.txt").read():
    time.sleep(0.02)
if mode == "half":
    s.sendall(b"ab")
    s.shutdown(socket.SHUT_WR)
else:  # flood or burst
    # Until 16 MiB are sent, or the console has taken none for a second: it queues no more than
    # its bound, the rest waits in the channel.
    s.settimeout(1.0)
    sent, chunk = 0, b"z" * 65536
    while sent < 16 << 20:
        try:
            sent += s.send(chunk)
        except socket.timeout:
            break
    s.settimeout(None)
    open("flooded", "w").write(str(sent))
try:
    while s.recv(64):
        pass
except ConnectionResetError:  # the run ended with bytes still unread
    pass
PY
tcp_run() {  # tcp_run MODE ARGS...: the console on TCP, the client in MODE, the run to its end
  local mode="$1"
  shift
  rm -f report.txt
  /usr/bin/time -f "%M" -o "rss-$mode.txt" "$tool" --console tcp:0 --out "s-$mode.csv" "$@" >"out-$mode.txt" 2>report.txt &
  pid=$!
  for _ in $(seq 500); do grep -q '^console: 127.0.0.1:' report.txt 2>/dev/null && break; sleep 0.02; done
  timeout 30 /usr/bin/python3 client.py "$(sed -n 's/^console: 127.0.0.1:\([0-9]*\)$/\1/p' report.txt)" "$mode" &
  client=$!
  if [ "$mode" = flood ]; then
    for _ in $(seq 1500); do [ -e flooded ] && break; sleep 0.02; done
    pkill -TERM -P "$pid"  # the run, under time
  fi
  wait "$pid"
  echo $? >"rc-$mode.txt"
  wait "$client"
  cp report.txt "report-$mode.txt"
}
tcp_run half --max-time 2s --save-state typed.state --save-at 850ms
[ "$(cat rc-half.txt)" = 0 ] || fail "half-close: exit $(cat rc-half.txt): $(tail -1 report-half.txt)"
grep -q '^stopped        2000.000 ms' report-half.txt || fail "half-close ended the run early: $(grep -E '^(stopped|outcome)' report-half.txt)"
[ "$(sed -n 's/^typed *--input=[0-9.]*us://p' report-half.txt | tr -d '\n')" = ab ] || fail "half-close typed: $(grep typed report-half.txt)"
live=$(sed -n 's/^interrupts *\([0-9]*\) served/\1/p' report-half.txt)
[ "$live" = 20 ] || fail "half-close: $live interrupts served, not bring-up's 18 and one a byte"
# Loaded without a console, the state gives back the two bytes typed after its time.
"$tool" --no-plot --out typed.csv --load-state typed.state --max-time 2s >/dev/null 2>typed.txt || fail "typed state: $(tail -1 typed.txt)"
[ "$(sed -n 's/^interrupts *\([0-9]*\) served/\1/p' typed.txt)" = "$live" ] ||
  fail "the loaded state served $(grep interrupts typed.txt), the live run $live"

# The flood: with a long bound only the console's own queue bounds what it takes; the run is
# stopped once the client has sent all it could.
tcp_run flood --max-time 100s
[ "$(cat rc-flood.txt)" = 143 ] || fail "flood: exit $(cat rc-flood.txt): $(tail -1 report-flood.txt)"
# (AddressSanitizer's shadow and quarantine make any figure meaningless in the sanitizer pass.)
[ -n "${ASAN_OPTIONS:-}" ] || [ "$(tail -1 rss-flood.txt)" -lt 60000 ] || fail "a flooding client grew the run to $(tail -1 rss-flood.txt) KiB ($(cat flooded) bytes sent)"
grep -q '^note           console: [0-9]* bytes the client typed never reached the board' report-flood.txt ||
  fail "no note of the bytes that never reached the board: $(grep note report-flood.txt)"
# With a short one, the run ends at its bound: what reached the board is listed, and replayed
# every byte listed reaches the firmware, one interrupt each.
rm -f flooded
tcp_run burst --max-time 1500ms
[ "$(cat rc-burst.txt)" = 0 ] || fail "burst: exit $(cat rc-burst.txt): $(tail -1 report-burst.txt)"
mapfile -t replay < <(sed -n 's/^typed *\(--input=.*\)$/\1/p' report-burst.txt)
last=$(sed -n 's/^typed *--input=\([0-9.]*\)us:.*/\1/p' report-burst.txt | tail -1)
[ "${#replay[@]}" -gt 1000 ] && awk -v l="$last" 'BEGIN { exit !(l < 1500000) }' ||
  fail "burst: ${#replay[@]} typed, the last at ${last:-?} us"
# The last byte's frame may end just before the bound: then the replay is cut in its handler, as
# the live run was, and only then may it miss idle.
"$tool" --no-plot --out burst-replay.csv --max-time 1500ms "${replay[@]}" >/dev/null 2>burst-replay.txt
rc=$?
if [ "$rc" != 0 ]; then
  awk -v l="$last" 'BEGIN { exit !(l + 86.8125 > 1499980) }' && [ "$rc" = 1 ] &&
    grep -qE '^outcome +no idle within 1500ms of virtual time \(stopped in [A-Za-z_]+\)$' burst-replay.txt ||
    fail "the burst's replay failed: exit $rc, the last byte at $last us: $(tail -1 burst-replay.txt)"
fi
live=$(sed -n 's/^interrupts *\([0-9]*\) served/\1/p' report-burst.txt)
[ "$(sed -n 's/^interrupts *\([0-9]*\) served/\1/p' burst-replay.txt)" = "$live" ] ||
  fail "the burst's replay served $(grep interrupts burst-replay.txt), the live run $live"

# With no client the simulator waits rather than spins: once the board idles, it uses well under a
# tenth of a core (its CPU time from /proc over two seconds of wall time).
rm -f report.txt
"$tool" --console pty --max-time 20s --out s3.csv >/dev/null 2>report.txt &
pid=$!
until grep -q '^board: idle' report.txt 2>/dev/null; do sleep 0.02; done
cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
c0=$(cpu)
t0=$(date +%s.%N)
sleep 2  # the span measured, not a wait for anything
c1=$(cpu)
t1=$(date +%s.%N)
kill -TERM "$pid"
wait "$pid"
awk -v c="$((c1 - c0))" -v hz="$(getconf CLK_TCK)" -v t0="$t0" -v t1="$t1" 'BEGIN { exit !(c / hz < 0.1 * (t1 - t0)) }' ||
  fail "an idle console used $(( c1 - c0 )) clock ticks of CPU over two seconds"

finish "console"
