#!/usr/bin/env bash
# The simulator's folders stay one-way, a second guard beside the build's own: a file includes, by
# its layer's path, from its own layer or one below it, in the order base < wiring < machine < chip
# < board < rig < observers, or a header of the firmware's own ("firmware/device/Varnek.h").
# Anything else it includes by quotes is named and refused.
set -u
sim="$(realpath "$1")"
firmware="$(realpath "$2")"
source "$(dirname "$(realpath "$0")")/../common.sh"

layers=(base wiring machine chip board rig observers)
rank() { local i; for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && echo "$i"; done; }

checked=0
for layer in "${layers[@]}"; do
  [ -d "$sim/$layer" ] || { fail "no folder sim/$layer"; continue; }
  own=$(rank "$layer")
  while IFS= read -r file; do
    checked=$((checked + 1))
    rel="${file#"$sim"/}"
    while IFS= read -r inc; do
      case "$inc" in
        firmware/*) [ -f "$firmware/${inc#firmware/}" ] || fail "$rel includes \"$inc\", which the firmware lacks"; continue ;;
      esac
      other=$(rank "${inc%%/*}")
      if [ -z "$other" ] || [ ! -f "$sim/$inc" ]; then
        fail "$rel includes \"$inc\", which names no header of a layer"
        continue
      fi
      [ "$other" -le "$own" ] || fail "$rel includes $inc, from the ${inc%%/*} layer above its own"
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done < <(find "$sim/$layer" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done
# Every source file sits in a layer.
stray=$(find "$sim" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \))
[ -z "$stray" ] || fail "outside every layer: $stray"
[ "$checked" -gt 40 ] || fail "only $checked files read"
finish layers
