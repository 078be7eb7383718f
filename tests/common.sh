# Sourced by the script tests: a scratch directory, removed with any background jobs at exit, and
# the failure count. `finish NAME` reports and exits with the count.
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null; chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
  [ "$failures" -eq 0 ] && echo "$1: all checks passed"
  exit "$failures"
}
