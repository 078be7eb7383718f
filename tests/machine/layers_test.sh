#!/usr/bin/env bash
# The simulator's folders stay one-way: a file includes from its own layer or one below it, in the
# order wiring < machine < chip < board < rig < observers, or a header of the firmware's own (the device
# header, the sensor's register map). Anything else it includes by quotes is named and refused.
set -u
sim="$(realpath "$1")"
firmware="$(realpath "$2")"
source "$(dirname "$(realpath "$0")")/../common.sh"

layers=(wiring machine chip board rig observers)
rank() { local i; for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && echo "$i"; done; }

checked=0
for layer in "${layers[@]}"; do
  [ -d "$sim/$layer" ] || { fail "no folder sim/$layer"; continue; }
  own=$(rank "$layer")
  while IFS= read -r file; do
    checked=$((checked + 1))
    rel="${file#"$sim"/}"
    while IFS= read -r inc; do
      # Beside the file first, as the compiler looks, then the layers' folders.
      if [ -f "$(dirname "$file")/$inc" ]; then
        found="$(realpath "$(dirname "$file")/$inc")"
      else
        found=""
        for l in "${layers[@]}" board/sensor; do
          [ -f "$sim/$l/$inc" ] && { found="$(realpath "$sim/$l/$inc")"; break; }
        done
      fi
      if [ -z "$found" ]; then
        [ -f "$firmware/device/$inc" ] || [ -f "$firmware/sensor/$inc" ] ||
          fail "$rel includes \"$inc\", which is neither in sim/ nor a firmware header"
        continue
      fi
      case "$found" in
        "$sim"/*) ;;
        *) fail "$rel includes \"$inc\" from outside sim/"; continue ;;
      esac
      theirs="${found#"$sim"/}"
      other=$(rank "${theirs%%/*}")
      [ "$other" -le "$own" ] || fail "$rel includes $theirs, from the ${theirs%%/*} layer above its own"
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done < <(find "$sim/$layer" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done
# Every source file sits in a layer.
stray=$(find "$sim" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \))
[ -z "$stray" ] || fail "outside every layer: $stray"
[ "$checked" -gt 40 ] || fail "only $checked files read"
finish layers
