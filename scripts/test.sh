#!/usr/bin/env bash
# Builds everything and runs every test; then the whole suite again with the host code under
# AddressSanitizer and UndefinedBehaviorSanitizer (the `sanitize` preset).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize --parallel "$(nproc)"
ctest --preset sanitize --parallel "$(nproc)"
