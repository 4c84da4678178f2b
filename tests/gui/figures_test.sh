#!/usr/bin/env bash
# Figures typed full-width through the window's keyboard, as a Japanese input method gives
# them (figures_walk.js): the settings' band works them out as typed half-width, and the
# officer pay typed so is stored as its number. At 1280×800 and at 1024×640; snapshots go to
# build/window-shots/ (beside the app). Any console error, uncaught exception or refused call
# fails the run.
# Usage: figures_test.sh path/to/quorvane path/to/quorvane-invoke
set -euo pipefail
app="$(realpath "$1")"
invoke="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/window_kit.sh"
window_shots 'figures-*.png'

for size in 1280x800 1024x640; do
  w="${size%x*}" h="${size#*x}"
  home "figures-$size"
  mkdir -p "$XDG_DATA_HOME/com.orin.quorvane"
  "$invoke" setup_set '{"headcount":1}' >/dev/null 2>&1 || fail "setup_set at $size"
  printf '{"h":%s.0,"w":%s.0,"x":0.0,"y":0.0}' "$h" "$w" >"$XDG_DATA_HOME/com.orin.quorvane/window.json"
  if run_page "figures-$size" 240 300 "$here/figures_walk.js"; then pass "full-width figures at $size"; else
    fail "full-width figures at $size"; fi
  no_page_errors "figures-$size" "$size"
  profile="$("$invoke" setup_get '{}' 2>/dev/null || true)"
  case "$profile" in
    *'"yakuin_hoshu_monthly":500000'*) pass "officer pay stored as 500000 at $size" ;;
    *) fail "stored profile at $size: $profile" ;;
  esac
  for name in band yakuin; do [ -s "$shots/figures-$name-$size.png" ] || fail "no snapshot figures-$name-$size"; done
done

finish figures "; snapshots in $shots"
