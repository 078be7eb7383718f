#!/usr/bin/env bash
# A run loads only the libraries it uses, as the loader itself reports every object it maps (at
# start and when opened later): the plot's, the recordings', the source lines' and the
# transform's only when that run draws, reads or writes one, the ELF reader only when there is an
# image to read, and the C++ runtime never.
set -u
tool="$(realpath "$1")"
source "$(dirname "$(realpath "$0")")/../common.sh"
fw="$(dirname "$tool")/../firmware/firmware.elf"

# loaded ARGS...: the sonames of the shared objects a run with ARGS mapped, one a line.
loaded() {
  LD_DEBUG=files "$tool" "$@" 2>&1 >/dev/null | sed -n 's/^ *[0-9]*:[[:space:]]*file=\([^ ]*\) .*/\1/p' |
    sed 's|.*/||' | sort -u
}

"$tool" "$fw" --no-plot --out s.csv --write-signal s.wav >/dev/null 2>&1 || fail "the spectra and the signal were not written"

# The C++ runtime is linked in, except under the sanitizers, whose own runtime loads it.
sanitized=0
LD_DEBUG=files "$tool" --help 2>&1 >/dev/null | grep -q 'file=libasan' && sanitized=1
cxx=libstdc++
[ "$sanitized" -eq 1 ] && cxx=""

# Each row: the run's options; the libraries it maps; the libraries it must not map.
rows=(
  "--help|libc|libelf libplplot libpng16 libsndfile libsamplerate libdw libfftw3 $cxx"
  "$fw --no-plot|libfftw3 libelf|libplplot libpng16 libsndfile libsamplerate libdw $cxx"
  "$fw --no-plot --spectra s.csv|libelf|libfftw3 libplplot libsndfile libdw"
  "$fw --no-plot --vibration s.wav|libsndfile libfftw3|libplplot libdw"
  "$fw --no-plot --profile p.out|libdw libfftw3|libplplot libsndfile"
  "$fw --plot p.png|libplplot libpng16 libfftw3|libsndfile libdw $cxx"
)
for row in "${rows[@]}"; do
  IFS='|' read -r args want refuse <<<"$row"
  # shellcheck disable=SC2086
  got="$(loaded $args)"
  [ -n "$got" ] || { fail "$args: the loader reported nothing"; continue; }
  for lib in $want; do grep -q "^$lib\.so" <<<"$got" || fail "$args: $lib is not loaded"; done
  for lib in $refuse; do grep -q "^$lib\.so" <<<"$got" && fail "$args: $lib is loaded"; done
done

finish libraries
