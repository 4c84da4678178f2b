#!/usr/bin/env bash
# A damaged database at start: the window tells the owner the reason, the
# file and what to do, in a window of its own, and the program ends once it
# is closed, leaving the file as it was. Under a virtual display and a
# private session bus; the notice's snapshot goes to build/window-shots/.
# Usage: broken_db_test.sh path/to/quorvane path/to/quorvane_xwin
set -euo pipefail
app="$(realpath "$1")"
xwin="$(realpath "$2")"
source "$(dirname "$0")/session.sh"
in_session 240 "$0" "$@"

source "$(dirname "$0")/window_kit.sh"
app_pid=""
trap '[ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null; rm -rf "$work"' EXIT
window_shots broken-db.png

home broken
db="$XDG_CONFIG_HOME/com.orin.quorvane/quorvane.db"
mkdir -p "$(dirname "$db")"
for _ in $(seq 1 200); do echo "this is a page of notes, not a database"; done >"$db"
cp "$db" "$work/db.before"

notice_title='クォルヴェインを起動できません'
notice() { "$xwin" find "$notice_title" | head -1; }
notice_shown() { local w; w="$(notice)" && [ "$("$xwin" state "$w")" = viewable ]; }
main_shown() {
  local w
  for w in $("$xwin" find 'AI-Orin＆経営アプリ' 2>/dev/null); do
    [ "$("$xwin" state "$w")" = viewable ] && return 0
  done
  return 1
}

"$app" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!

if wait_until 90 notice_shown; then pass "the notice is shown"; else fail "no notice window"; fi
w="$(notice || true)"
if [ -n "$w" ]; then
  if "$xwin" shot "$w" "$shots/broken-db.png"; then pass "snapshot $shots/broken-db.png"; else fail "snapshot"; fi
  read -r _ _ width height < <("$xwin" geometry "$w")
  if [ "$width" -ge 400 ] && [ "$height" -ge 200 ]; then pass "the notice is ${width}x${height}"; else
    fail "the notice is only ${width}x${height}"; fi
fi
if main_shown; then fail "the main window is still shown"; else pass "the main window is put away"; fi
if kill -0 "$app_pid" 2>/dev/null; then pass "the program waits for the owner"; else fail "the program ended under the notice"; fi

[ -n "$w" ] && "$xwin" close "$w"
rc=0
wait "$app_pid" || rc=$?
app_pid=""
check "closing the notice ends the program with exit code 101" 101 "$rc"
if grep -qF 'Failed to setup app: error encountered during setup hook: open_db: DB エラー: ' "$work/app.err"; then
  pass "the reason on standard error too"; else fail "stderr: $(tail -3 "$work/app.err")"; fi
if cmp -s "$db" "$work/db.before"; then pass "the file is left as it was"; else fail "the file was changed"; fi

finish "damaged-database"
