#!/usr/bin/env bash
# Installs what the build needs on Debian 12. As root it uses apt-get; otherwise it prints the
# exact command to run and stops.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  gcc-arm-none-eabi libstdc++-arm-none-eabi-newlib libnewlib-arm-none-eabi
  libunicorn-dev libelf-dev libdw-dev libcli11-dev nlohmann-json3-dev
  libgtest-dev clang-format libtomlplusplus-dev
  sigrok-cli socat time gdb-multiarch lldb picocom lcov valgrind
  clang-14 libclang-rt-14-dev
  libfftw3-dev libsndfile1-dev libsamplerate0-dev libplplot-dev plplot-driver-cairo libpng-dev python3-numpy libxml2-utils
  pybind11-dev python3-dev python3-pytest python3-pytest-xdist
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
else
  echo "setup: missing packages; install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
