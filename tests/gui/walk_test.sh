#!/usr/bin/env bash
# The real window walked screen by screen: on a temporary home with the sample data installed,
# every screen key of the router is shown, its first answers are waited for, and a snapshot of
# each is kept in build/window-shots/ (beside the app). Any console error, uncaught exception or
# refused call (also those of the page's load) fails the walk. Then, on a fresh home, the setup wizard's month field.
# Usage: walk_test.sh path/to/quorvane path/to/quorvane-invoke
set -euo pipefail
app="$(realpath "$1")"
invoke="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/window_kit.sh"
window_shots 'walk-*.png' 'wizard-*.png'

# ---- the walk, in the sample state ----
home walk
if why="$(sample_home)"; then pass "sample data installed"; else fail "$why before the walk"; fi
if run_page walk 420 480 "$here/walk.js"; then pass "walk over every screen"; else fail "walk over every screen"; fi
no_page_errors walk
for key in bunseki kokyaku sanbo sanbo-aitsunagu getsuji manabi settings jisha src aikoza yobo tenken; do
  [ -s "$shots/walk-$key.png" ] || fail "no snapshot of $key"
done

# ---- the setup wizard's month field, on a fresh home ----
home wizard
if run_page wizard 420 480 "$here/wizard_month.js"; then pass "wizard month field looks as it is saved"; else
  fail "wizard month field"; fi
saved="$("$invoke" setup_get '{}' 2>/dev/null || true)"
case "$saved" in
  *'"done":true'*'"target_by":null'* | *'"target_by":null'*'"done":true'*) pass "saved without a month: $saved" ;;
  *) fail "saved profile: $saved" ;;
esac

finish walk "; snapshots in $shots"
