#!/usr/bin/env bash
# Quitting and the keys of the window, under a virtual display and a private session bus with no
# tray host (a GNOME desktop has none) until the test brings one:
#   - SIGTERM while the start-up failure notice is shown (the database's folder cannot be made)
#     ends the program, as it ends a running one;
#   - × without a tray host minimises the window (quorvane_xwin plays the window manager the test
#     display lacks) and the program runs on; a second launch brings the window back. Once a tray
#     host comes (quorvane_tray_host), × hides the window; once it has gone, × minimises it again;
#   - ctrl+Q, typed through the X server with the focus in a text field of the page, ends the
#     program with exit code 0, the window's size and place stored;
#   - Escape, pressed through the X server, closes the foot menu's pop-up and the X-ray edit panel,
#     one layer per press (the menu over the panel first; the consultation list's "⋯" menu, then
#     the list), and disarms an armed two-press button (keys_walk.js, on a home with the sample
#     data and one consultation); on a fresh home the consent screen keeps Escape and the
#     first-setup wizard is put off by it, at 1280×800 and 1024×640.
# Snapshots go to build/window-shots/.
# Usage: keys_test.sh path/to/quorvane path/to/quorvane_xwin path/to/quorvane_tray_host path/to/quorvane-invoke
set -euo pipefail
app="$(realpath "$1")"
xwin="$(realpath "$2")"
tray_host="$(realpath "$3")"
invoke="$(realpath "$4")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/session.sh"
in_session 540 "$0" "$@"
source "$here/window_kit.sh"
window_shots 'keys-*.png'
title='AI-Orin＆経営アプリ'

window() { "$xwin" find "$title" | head -1; }
window_state() { local w; w="$(window)" && "$xwin" state "$w"; }
window_shown() { [ "$(window_state)" = viewable ]; }
running() { kill -0 "$1" 2>/dev/null; }
ended() { ! running "$1"; }

# end_of PID SECONDS: $rc is the exit code of PID once it has ended within SECONDS; else it is
# killed and $rc is "running"
end_of() {
  rc=0
  if ! wait_until "$2" ended "$1"; then
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    rc=running
    return 0
  fi
  wait "$1" || rc=$?
}

# press KEYS: typed through the X server into the application's window, as a keyboard gives them
press() {
  local win
  win="$(xdotool search --onlyvisible --name "^$title\$" | head -1)"
  [ -n "$win" ] || { echo "no window to type into"; return 1; }
  xdotool windowfocus --sync "$win" key "$1"
}

# ---- SIGTERM under the start-up failure notice ----------------------------------

home notice
# The database's folder cannot be made, even by root: a file stands where a folder must be.
echo 'a file, not a folder' >"$work/notice/plain"
export XDG_CONFIG_HOME="$work/notice/plain/config"
notice_title='クォルヴェインを起動できません'
notice_shown() { local w; w="$("$xwin" find "$notice_title" | head -1)" && [ "$("$xwin" state "$w")" = viewable ]; }
"$app" >"$work/notice.out" 2>"$work/notice.err" &
pid=$!
pids+=("$pid")
if wait_until 90 notice_shown; then pass "the notice is shown"; else fail "no notice: $(tail -3 "$work/notice.err")"; fi
kill -TERM "$pid" 2>/dev/null || true
end_of "$pid" 15
check "SIGTERM under the notice ends the program (exit code 101, as its button)" 101 "$rc"
if grep -qF 'Failed to setup app: error encountered during setup hook: ' "$work/notice.err"; then
  pass "the reason on standard error"; else fail "stderr: $(tail -3 "$work/notice.err")"; fi

# ---- the close button without a tray host, with one, and ctrl+Q -----------------

home window
export QUORVANE_LOG=stderr
geometry="$XDG_DATA_HOME/com.orin.quorvane/window.json"
geometry_is() { [ "$(cat "$geometry" 2>/dev/null)" = "$1" ]; }
# what the window wrote: its diagnostic lines and the page's console
app_said() { cat "$work/app.out" "$work/app.err" 2>/dev/null | grep -cF "$1" || true; }
said() { [ "$(app_said "$1")" -ge "${2:-1}" ]; }
QUORVANE_TEST_PAGE_SCRIPT="$here/keys_ready.js" QUORVANE_TEST_PAGE_TIMEOUT=400 "$app" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
pids+=("$app_pid")
if wait_until 90 said "keys-test: ready typing"; then pass "the page is up, the focus in a text field"; else
  fail "the page: $(tail -5 "$work/app.err")"; fi
if wait_until 20 said "tray host: none"; then pass "no tray host on the session"; else fail "the tray host's state is not told"; fi

"$xwin" moveresize "$(window)" 120 90 1000 700
want='{"h":700.0,"w":1000.0,"x":120.0,"y":90.0}'
wait_until 10 geometry_is "$want" || fail "window.json after the move: $(cat "$geometry" 2>/dev/null)"

# close_window NAME: × on the window, as its close button sends it; $away is how the window went away
# (iconic, hidden, or nothing when it stayed)
close_window() {
  local w out="$work/away.$1" watch
  w="$(window)"
  "$xwin" watch-away "$w" 10 >"$out" 2>&1 &
  watch=$!
  wait_until 10 grep -qx watching "$out" || true
  "$xwin" close "$w"
  wait "$watch" || true
  away="$(grep -vx watching "$out" || true)"
}

# a second launch brings the window back, and so makes sure it can be got back
second_launch() {
  local rc=0
  timeout 10 "$app" >/dev/null 2>&1 || rc=$?
  if [ "$rc" -eq 0 ] && wait_until 10 window_shown; then pass "$1: a second launch brings the window back"; else
    fail "$1: second launch rc $rc, window $(window_state)"; fi
}

rm -f "$geometry"
close_window no-host
check "× without a tray host minimises the window" iconic "$away"
if running "$app_pid"; then pass "the program runs on"; else fail "the program ended on ×"; fi
if geometry_is "$want"; then pass "× stores the window's place"; else fail "× wrote: $(cat "$geometry" 2>/dev/null)"; fi
second_launch "minimised"

# A tray host comes after the program (a panel that starts late): × hides the window.
"$tray_host" >"$work/tray-host.out" 2>&1 &
host_pid=$!
pids+=("$host_pid")
if wait_until 20 said "tray host: shown"; then pass "a tray host that comes later is seen"; else
  fail "the tray host is not seen: $(cat "$work/tray-host.out")"; fi
close_window host
check "× with a tray host hides the window" hidden "$away"
if running "$app_pid"; then pass "the program runs on in the tray"; else fail "the program ended on ×"; fi
second_launch "hidden"

# The host goes: × minimises again.
kill -TERM "$host_pid"
wait "$host_pid" || true
if wait_until 20 said "tray host: none" 2; then pass "a tray host that goes is seen to go"; else fail "the host's going is not seen"; fi
close_window host-gone
check "× after the host went minimises the window" iconic "$away"
second_launch "minimised again"

"$xwin" moveresize "$(window)" 140 100 1040 720
want='{"h":720.0,"w":1040.0,"x":140.0,"y":100.0}'
wait_until 10 geometry_is "$want" || fail "window.json after the move: $(cat "$geometry" 2>/dev/null)"
rm -f "$geometry"
press ctrl+q || true
end_of "$app_pid" 20
check "ctrl+Q ends the program with exit code 0" 0 "$rc"
if geometry_is "$want"; then pass "ctrl+Q stores the window's place"; else fail "ctrl+Q wrote: $(cat "$geometry" 2>/dev/null)"; fi

# ---- Escape on the foot menu and on the X-ray edit panel ------------------------

home walk
unset QUORVANE_LOG
if why="$(sample_home)"; then pass "sample data installed"; else fail "$why before the run"; fi
# one consultation, for the full list and its "⋯" menu: a question answered by a fake relay
python3 "$here/fake_relay.py" "$work/relay.log" answer >"$work/relay.port" &
relay_pid=$!
pids+=("$relay_pid")
wait_until 20 test -s "$work/relay.port" || fail "the fake relay did not start"
QUORVANE_RELAY_URL="http://127.0.0.1:$(head -1 "$work/relay.port")" \
  "$invoke" sanbo_send '{"message":"値上げの相談","includeMetrics":false}' >"$work/send.out" 2>&1 ||
  fail "a consultation for the list: $(cat "$work/send.out")"
kill "$relay_pid" 2>/dev/null || true
# each key the page asks for ("keys-test: key NAME") pressed as it is asked
answer_key() { press "$3" || echo "key $3 not pressed"; }
cat "$kit_dir/prelude.js" "$here/kokyaku_look.js" "$here/keys_walk.js" >"$work/walk.page.js"
if run_asking walk "$work/walk.page.js" 'keys-test: key [A-Za-z+]*' answer_key; then pass "Escape closes the menu and the X-ray edit panel"; else
  fail "Escape on the menu and the X-ray edit panel"; fi
no_page_errors walk

# ---- Escape on the first-setup wizard, at both sizes -----------------------------

cat "$kit_dir/prelude.js" "$here/wizard_escape.js" >"$work/wizard.page.js"
for size in 1280x800 1024x640; do
  home "wizard-$size"
  mkdir -p "$XDG_DATA_HOME/com.orin.quorvane"
  printf '{"h":%s.0,"w":%s.0,"x":0.0,"y":0.0}' "${size#*x}" "${size%x*}" >"$XDG_DATA_HOME/com.orin.quorvane/window.json"
  if run_asking "wizard-$size" "$work/wizard.page.js" 'keys-test: key [A-Za-z+]*' answer_key; then
    pass "Escape puts the wizard off at $size"; else fail "Escape on the wizard at $size"; fi
done

finish keys
