#!/usr/bin/env bash
# The real window walked screen by screen: on a temporary home with the sample data installed,
# every screen key of the router is shown, its first answers are waited for, and a snapshot of
# each is kept in build/window-shots/ (beside the app). Any console error, uncaught exception or
# refused call (also those of the page's load) fails the walk. Then, in a window of 1024×640 on the
# sample, the advisor, the goal pages and the data check (small_walk.js), the charts and the side bar
# in both palettes (charts_look.js) and the persona dialogue (persona_walk.js); and on a fresh home,
# the setup wizard's month field, and the wizard put off: away after the page's reload of the
# same run, back at the next start.
# Usage: walk_test.sh path/to/quorvane path/to/quorvane-invoke
set -euo pipefail
app="$(realpath "$1")"
invoke="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/window_kit.sh"
window_shots 'walk-*.png' 'wizard-*.png' 'small-*.png' 'persona-walk-*.png'

# ---- the walk, in the sample state ----
home walk
if why="$(sample_home)"; then pass "sample data installed"; else fail "$why before the walk"; fi
if run_page walk 420 480 "$here/walk.js"; then pass "walk over every screen"; else fail "walk over every screen"; fi
no_page_errors walk
for key in bunseki kokyaku sanbo sanbo-aitsunagu getsuji manabi settings jisha src aikoza yobo tenken; do
  [ -s "$shots/walk-$key.png" ] || fail "no snapshot of $key"
done

# ---- a window of 1024×640 on the sample: the advisor, the goal pages, the data check, then the
# persona dialogue; the two refusals the dialogue meets by design are the reads of the names it
# is about to make ----
home small
mkdir -p "$XDG_DATA_HOME/com.orin.quorvane"
printf '{"h":640.0,"w":1024.0,"x":0.0,"y":0.0}' >"$XDG_DATA_HOME/com.orin.quorvane/window.json"
if why="$(sample_home)"; then pass "sample data installed (1024×640)"; else fail "$why before the small window"; fi
page_parts="$here/../page/support/goal_rows.js"
if run_page small 420 480 "$here/small_walk.js"; then pass "advisor, goal pages and data check at 1024×640"; else
  fail "advisor, goal pages and data check at 1024×640"; fi
no_page_errors small "1024×640"
page_parts="$here/../page/support/chart_clashes.js"
if run_page charts 420 480 "$here/charts_look.js"; then pass "charts and side bar at 1024×640, both palettes"; else
  fail "charts and side bar at 1024×640, both palettes"; fi
no_page_errors charts "charts at 1024×640"
page_parts=
if run_page persona 420 480 "$here/persona_walk.js"; then pass "persona dialogue at 1024×640"; else
  fail "persona dialogue at 1024×640"; fi
errs="$(page_errors persona | grep -vF 'page-test: refused: {"ok":false,"value":"見つかりません：小川 陽子"}' |
  grep -vF 'page-test: refused: {"ok":false,"value":"見つかりません：陽子"}' || true)"
if [ -z "$errs" ]; then pass "persona dialogue: no console error, exception or unexpected refusal"; else
  fail "persona dialogue: the page reported: $errs"; fi
for name in small-sanbo-17px small-sanbo-21px small-settei-p1-17px small-settei-p3-17px small-settei-p4-17px \
  small-settei-p4-21px small-tenken-21px small-charts-dark-strac small-charts-dark-guinness small-charts-dark-bubble \
  small-charts-light-idou small-charts-side persona-walk-dialogue persona-walk-card persona-walk-stopped; do
  [ -s "$shots/$name.png" ] || fail "no snapshot $name"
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

# ---- the setup wizard put off, on a fresh home: the reload after a customer import keeps it away
# within the run; the next start of the application shows it once more ----
home later
for run in 1 2; do
  if run_page "later-$run" 300 360 "$here/wizard_later.js"; then pass "wizard put off, run $run"; else
    fail "wizard put off, run $run"; fi
  no_page_errors "later-$run" "wizard put off, run $run"
  check "wizard put off: the run that answered" "$run" "$(sed -n 's/.*"run":\([0-9]\).*/\1/p' "$work/later-$run.verdict")"
done

finish walk "; snapshots in $shots"
