#!/usr/bin/env bash
# Real clicks of the pointer in the real window, at 1280×800 and 1024×640: the page names the
# place (pointer_kit.js), xdotool presses and releases the button there through the X server.
#   - the setup wizard (pointer_wizard.js, fresh homes): the month typed key by key, or read only
#     as its entry is left, then one click on "これではじめる" saves the profile and finishes;
#   - the persona dialogue (pointer_persona.js, sample homes, a fake relay on 127.0.0.1): one click
#     on "＋ 新しい相談" ends the dialogue (or the name asked for), the question typed next goes
#     to the relay and into no persona.
# Snapshots are kept in build/window-shots/.
# Usage: pointer_test.sh path/to/quorvane path/to/quorvane-invoke
set -euo pipefail
app="$(realpath "$1")"
invoke="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/session.sh"
in_session 840 "$0" "$@"
source "$here/window_kit.sh"
window_shots 'pointer-*.png'
title='AI-Orin＆経営アプリ'
relay_pid=
cleanup() {
  if [ -n "$relay_pid" ]; then kill "$relay_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# size W H: the window's place and size stored for the next start, at the top left
size() {
  mkdir -p "$XDG_DATA_HOME/com.orin.quorvane"
  printf '{"h":%s.0,"w":%s.0,"x":0.0,"y":0.0}' "$2" "$1" >"$XDG_DATA_HOME/com.orin.quorvane/window.json"
}

# click_at X Y: one press and release of the first button at X Y of the application's window
click_at() {
  local win
  win="$(xdotool search --onlyvisible --name "^$title\$" | head -1)"
  [ -n "$win" ] || { echo "no window to click"; return 1; }
  # the pointer comes from elsewhere, as a hand brings it: the window sees it move onto the place
  xdotool mousemove --window "$win" --sync 1 1 mousemove --window "$win" --sync "$1" "$2" click 1
}

# run_clicks NAME MODE SCRIPT: the window with prelude.js, pointer_kit.js and SCRIPT as its page
# script (POINTER_MODE = MODE), each click the page asks for given as it is asked (run_asking).
answer_click() { click_at "$3" "$4" || echo "click at $3 $4 failed"; }  # "pointer-test: click X Y"
run_clicks() {
  local name="$1" mode="$2" script="$3" page="$work/$1.page.js"
  { cat "$kit_dir/prelude.js"; printf 'const POINTER_MODE = %s;\n' "\"$mode\""; cat "$here/pointer_kit.js" "$script"; } >"$page"
  run_asking "$name" "$page" 'pointer-test: click [0-9]* [0-9]*' answer_click
}

# ---- the fake relay: answers every chat post, keeps what was posted ----
python3 "$here/fake_relay.py" "$work/relay.log" answer >"$work/relay.port" &
relay_pid=$!
wait_until 20 test -s "$work/relay.port" || fail "the fake relay did not start"
export QUORVANE_RELAY_URL="http://127.0.0.1:$(cat "$work/relay.port")"

for wh in "1280 800" "1024 640"; do
  set -- $wh
  w="$1" h="$2"
  # ---- the setup wizard, typed and read as the entry is left ----
  for mode in typed left; do
    home "wizard-$w-$mode"
    size "$w" "$h"
    if run_clicks "wizard-$w-$mode" "$mode" "$here/pointer_wizard.js"; then pass "wizard at ${w}×$h ($mode): one click finishes"; else
      fail "wizard at ${w}×$h ($mode)"; fi
    no_page_errors "wizard-$w-$mode" "wizard at ${w}×$h ($mode)"
    saved="$("$invoke" setup_get '{}' 2>/dev/null || true)"
    case "$saved" in
      *'"target_by":"2029-03"'*) pass "wizard at ${w}×$h ($mode): saved $saved" ;;
      *) fail "wizard at ${w}×$h ($mode): saved profile $saved" ;;
    esac
    for shot in "pointer-wizard-$w-$mode" "pointer-wizard-$w-$mode-finished"; do
      [ -s "$shots/$shot.png" ] || fail "no snapshot $shot"
    done
  done

  # ---- the persona dialogue left for a new consultation ----
  if [ "$w" = 1280 ]; then mode=dialogue; else mode=asking; fi
  home "persona-$w"
  size "$w" "$h"
  if why="$(sample_home)"; then pass "sample data installed (${w}×$h)"; else fail "$why before the persona run"; fi
  : >"$work/relay.log"
  if run_clicks "persona-$w" "$mode" "$here/pointer_persona.js"; then pass "persona at ${w}×$h ($mode): left for a new consultation"; else
    fail "persona at ${w}×$h ($mode)"; fi
  # the refusals met by design: the read of the name the dialogue is about to make, and the
  # test's own read of the question as a persona's name
  errs="$(page_errors "persona-$w" | grep -vF 'page-test: refused: {"ok":false,"value":"見つかりません：鈴木 一郎"}' |
    grep -vF 'page-test: refused: {"ok":false,"value":"見つかりません：今月の売上を伸ばすには何から手をつけるべきですか？"}' || true)"
  if [ -z "$errs" ]; then pass "persona at ${w}×$h: no console error, exception or unexpected refusal"; else
    fail "persona at ${w}×$h: the page reported: $errs"; fi
  if grep -qF '今月の売上を伸ばすには何から手をつけるべきですか？' "$work/relay.log"; then pass "persona at ${w}×$h: the question reached the relay"; else
    fail "persona at ${w}×$h: the relay got: $(head -c 300 "$work/relay.log")"; fi
  check "persona at ${w}×$h: questions posted" 1 "$(grep -c . "$work/relay.log" || true)"
  for shot in before ended answered; do
    [ -s "$shots/pointer-persona-$w-$shot.png" ] || fail "no snapshot pointer-persona-$w-$shot"
  done
done

finish pointer "; snapshots in $shots"
