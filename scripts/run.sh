#!/usr/bin/env bash
# The main job: builds if needed, then runs the firmware image on the simulated board.
# Arguments go to varnek-run (see ./scripts/run.sh --help).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/build.sh" >/dev/null
exec "$top/build/tools/varnek-run" "$@"
