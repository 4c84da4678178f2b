#!/usr/bin/env bash
# What the user sees first of the advisor and of the UTAGE card, in the real window of 1280×800
# on a home with the sample data: a first start stores an agent code no catalogue holds, the
# next start must still greet and show the tabs; the advisor's column with the band unfolded at
# the largest text size; the UTAGE card's status after a real sales-list import. Snapshots go
# to build/window-shots/ (beside the app). Any console error, uncaught exception or refused
# call fails the run.
# Usage: advisor_test.sh path/to/quorvane path/to/quorvane-invoke
set -euo pipefail
app="$(realpath "$1")"
invoke="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/window_kit.sh"
window_shots 'advisor-*.png'

home advisor
mkdir -p "$XDG_DATA_HOME/com.orin.quorvane"
# the window's place and size as a stored geometry: 1280×800 at the top left
printf '{"h":800.0,"w":1280.0,"x":0.0,"y":0.0}' >"$XDG_DATA_HOME/com.orin.quorvane/window.json"


if why="$(sample_home)"; then pass "sample data installed"; else fail "$why before the run"; fi

if run_page store 240 300 "$here/advisor_store.js"; then pass "unknown agent code stored"; else fail "storing the agent code"; fi
if run_page advisor 240 300 "$here/advisor_walk.js"; then pass "advisor and UTAGE card in the window"; else
  fail "advisor and UTAGE card in the window"; fi
for run in store advisor; do no_page_errors "$run" "$run"; done
for name in advisor-stored-agent advisor-layout-21px-band advisor-utage-status; do
  [ -s "$shots/$name.png" ] || fail "no snapshot $name"
done

finish advisor "; snapshots in $shots"
