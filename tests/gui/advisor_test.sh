#!/usr/bin/env bash
# What the user sees first of the advisor and of the UTAGE card, in the real window of 1280×800
# on a home with the sample data: a first start stores an agent code no catalogue holds, the
# next start must still greet and show the tabs; the advisor's column with the band unfolded at
# the largest text size; the UTAGE card's status after a real sales-list import. Snapshots go
# to build/window-shots/ (beside the app). Any console error, uncaught exception or refused
# call fails the run. Then the relay failing, at 1280×800 and 1024×640: answering HTTP 500 with
# an HTML page, then gone (relay_walk.js).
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

# The relay failing: a fake on 127.0.0.1 answers every question with HTTP 500 and an HTML page,
# then it is gone. At both window sizes the question stays in the input and the lead says which.
python3 "$here/fake_relay.py" "$work/relay.log" error-page >"$work/relay.port" &
relay_pid=$!
pids+=("$relay_pid")
wait_until 10 test -s "$work/relay.port" || fail "the fake relay did not start"
export QUORVANE_RELAY_URL="http://127.0.0.1:$(head -1 "$work/relay.port")"
for step in error down; do
  if [ "$step" = down ]; then kill "$relay_pid" 2>/dev/null || true; wait "$relay_pid" 2>/dev/null || true; fi
  { printf "sessionStorage.setItem('relay-step', '%s');\n" "$step"; cat "$here/relay_walk.js"; } >"$work/relay_walk.js"
  for size in 1280x800 1024x640; do
    w="${size%x*}" h="${size#*x}"
    printf '{"h":%s.0,"w":%s.0,"x":0.0,"y":0.0}' "$h" "$w" >"$XDG_DATA_HOME/com.orin.quorvane/window.json"
    if run_page "relay-$step-$size" 240 300 "$work/relay_walk.js"; then pass "relay $step at $size"; else fail "relay $step at $size"; fi
    [ -s "$shots/advisor-relay-$step-$size.png" ] || fail "no snapshot advisor-relay-$step-$size"
  done
done
unset QUORVANE_RELAY_URL

finish advisor "; snapshots in $shots"
