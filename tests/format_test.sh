#!/usr/bin/env bash
# The code follows the house style (.clang-format): clang-format would change no line of it.
set -u
repo="$(realpath "$1")"
source "$(dirname "$(realpath "$0")")/common.sh"
mapfile -t files < <(cd "$repo" && find firmware sim tools tests bench -name '*.cpp' -o -name '*.h' | sort)
[ "${#files[@]}" -gt 100 ] || fail "only ${#files[@]} source files found"
(cd "$repo" && clang-format --dry-run --Werror "${files[@]}") >format.txt 2>&1 ||
  fail "not in the house style (clang-format -i fixes it): $(grep -c 'error:' format.txt) lines, first: $(grep -m1 'error:' format.txt)"
finish format
