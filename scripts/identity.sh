#!/usr/bin/env bash
# The board's identity table: runs every scenario of it with one build of the run command and
# keeps what the exactness contract covers (console bytes, spectra, JSON, waveform file, access log,
# the report without its wall time), one directory per scenario. Two such trees from two builds,
# or with and without an option, must be byte-identical:
#
#   scripts/identity.sh build/tools/varnek-run /tmp/before [-- EXTRA OPTIONS]
#   scripts/identity.sh --compare /tmp/before /tmp/after
#
# The rows run without the access log, which turns fast-forward off, so that the table compares a
# run with and without it (-- --no-fast-forward); one row adds the log. The long rows (a 10 s
# capture) are included. With VARNEK_STATE_ROUND_TRIP set, every plain row moves to a second board
# through its saved state at each scheduled event (the gdb row runs as it is).
set -euo pipefail

if [ "${1:-}" = --compare ]; then
  if diff -r "$2" "$3" >/dev/null; then
    echo "identity: $(ls "$2" | wc -l) scenarios byte-identical"
    exit 0
  fi
  echo "identity: differences:"
  diff -rq "$2" "$3" || true
  exit 1
fi

tool="$(realpath "$1")"
out="$(realpath -m "$2")"
shift 2
[ "${1:-}" = -- ] && shift
extra=("$@")
elf="$(dirname "$tool")/../firmware/firmware.elf"
mkdir -p "$out"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# keep NAME: the scenario's files, the report without what depends on the wall clock.
keep() {
  local d="$out/$1"
  rm -rf "$d" && mkdir -p "$d"
  for f in console.txt spectra.csv report.json trace.vcd access.csv; do
    [ -f "$scratch/$f" ] && mv "$scratch/$f" "$d/$f"
  done
  grep -vE '^(wall time|image|fast-forward) ' "$scratch/report.txt" | grep -v '^gdb: listening' | sed "s|$scratch/||g" >"$d/report.txt" || true
  rm -f "$scratch"/*
}

# row NAME [--log] ARGS...: one plain run, with the access log if asked.
row() {
  local name="$1"
  shift
  local log=()
  if [ "${1:-}" = --log ]; then
    log=(--log "$scratch/access.csv")
    shift
  fi
  "$tool" --no-plot --out "$scratch/spectra.csv" --json "$scratch/report.json" --vcd "$scratch/trace.vcd" \
    "${log[@]}" "$@" "${extra[@]}" >"$scratch/console.txt" 2>"$scratch/report.txt" || true
  keep "$name"
}

row default
row default-log --log
row capture-10s --capture-time 10s --max-time 20s
row capture-20ms --capture-time 20ms
row console-input --input 400ms:K --input 500ms:hello
row input-after-idle --input 860ms:abc --line-error 1200ms:parity --modem 1500ms:DSR=1
for fault in miso-high miso-low detached busy-stuck; do row "fault-$fault" --sensor-fault "$fault" --max-time 1s; done
# The same faults coming during the capture, at 400 ms.
for fault in miso-high miso-low detached busy-stuck; do row "fault-at-$fault" --sensor-fault "$fault@400ms" --max-time 1s; done
row line-error --line-error 500ms:framing
row modem --modem 360ms:CTS=1 --max-time 1s
# Code that only computes: three million instructions with nothing to wait on.
row compute "$(dirname "$elf")/core_Crc.elf"

# A gdb session that stops, steps, watches and lets go; figures taken at the first idle.
rm -f "$scratch"/*
env -u VARNEK_STATE_ROUND_TRIP "$tool" --no-plot --out "$scratch/spectra.csv" --json "$scratch/report.json" --gdb 0 "${extra[@]}" \
  >"$scratch/console.txt" 2>"$scratch/report.txt" &
pid=$!
for _ in $(seq 500); do grep -q '^gdb: listening' "$scratch/report.txt" 2>/dev/null && break; sleep 0.02; done
port=$(sed -n 's/^gdb: listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$scratch/report.txt")
mkfifo "$scratch/cmds"
gdb-multiarch -q -nx "$elf" -ex "target remote 127.0.0.1:$port" <"$scratch/cmds" >/dev/null 2>&1 &
gdbpid=$!
exec 4>"$scratch/cmds"
printf '%s\n' 'break QuelsorReadFFTData' continue 'watch XAxisBuffer[7]' continue stepi stepi delete 'continue &' >&4
for _ in $(seq 3000); do grep -q '^board: idle' "$scratch/report.txt" && break; sleep 0.02; done
echo interrupt >&4
sleep 0.2
printf '%s\n' detach quit >&4
exec 4>&-
wait "$gdbpid" || true
wait "$pid" || true
rm -f "$scratch/cmds"
# Under a debugger the run goes on after idle at wall-clock pace: where it stopped is the clock's.
sed -i -E '/^(stopped|board: idle) /d' "$scratch/report.txt"
keep gdb-session
echo "identity: $(ls "$out" | wc -l) scenarios in $out"
