#!/usr/bin/env bash
# Configures and builds everything: the firmware for the target, the simulator, the tool, the tests
# (the `default` preset, into build/).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --parallel "$(nproc)"
