#!/usr/bin/env bash
# The application as the desktop sees it, under a virtual display and a
# private session bus: the setup step on a fresh home, start at login once,
# the hidden start, the single instance, close to tray, the window's size
# and place across starts, the tray over D-Bus and the daily sync's first
# line. A tray host is on the bus (quorvane_tray_host), as a desktop's panel
# brings one. Usage: shell_test.sh path/to/quorvane path/to/quorvane_xwin
# path/to/quorvane-invoke path/to/quorvane_tray_host
set -euo pipefail
app="$(realpath "$1")"
xwin="$(realpath "$2")"
invoke="$(realpath "$3")"
tray_host="$(realpath "$4")"
source "$(dirname "$0")/session.sh"
in_session 540 "$0" "$@"

source "$(dirname "$0")/window_kit.sh"
shots="$(dirname "$app")/shell-shots"

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" QUORVANE_LOG=stderr
mkdir -p "$HOME"
db="$XDG_CONFIG_HOME/com.orin.quorvane/quorvane.db"
creds="$XDG_CONFIG_HOME/com.orin.quorvane/credentials.json"
entry="$XDG_CONFIG_HOME/autostart/com.orin.quorvane.desktop"
geometry="$XDG_DATA_HOME/com.orin.quorvane/window.json"
title='AI-Orin＆経営アプリ'
tray=/org/ayatana/NotificationItem/main_tray
no_keys='鍵が未設定です（連携用の鍵2つを入れてください）'

# ---- helpers -------------------------------------------------------------

run_no=0
start_app() {  # start_app ARGS… : APP_PID, APP_ERR
  run_no=$((run_no + 1))
  APP_ERR="$work/run$run_no.err"
  "$app" "$@" >"$work/run$run_no.out" 2>"$APP_ERR" &
  APP_PID=$!
  pids+=("$APP_PID")
}

window() { "$xwin" find "$title" | head -1; }
window_count() { "$xwin" find "$title" 2>/dev/null | wc -l; }
window_state() { local w; w="$(window)" && "$xwin" state "$w"; }
window_shown() { [ "$(window_state)" = viewable ]; }
window_gone() { [ "$(window_state)" = unmapped ]; }
window_geometry() { "$xwin" geometry "$(window)"; }
tray_up() { gdbus introspect --session --dest com.orin.quorvane --object-path "$tray" >/dev/null; }
# The tray's properties are read on the program's main loop: an answer means the start-up has
# returned and the loop has turned since.
tray_answers() { [ -n "$(tray_title)" ]; }
alive() { kill -0 "$APP_PID" 2>/dev/null; }
logged() { grep -qF "$1" "$APP_ERR"; }
geometry_is() { [ "$(cat "$geometry" 2>/dev/null)" = "$1" ]; }

tray_title() {
  gdbus call --session --dest com.orin.quorvane --object-path "$tray" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title |
    sed -n "s/^(<'\(.*\)'>,)$/\1/p"
}

tray_labels() {
  gdbus call --session --dest com.orin.quorvane --object-path "$tray/Menu" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []' | grep -o "'label': <'[^']*'>" |
    sed "s/'label': <'\(.*\)'>/\1/" | paste -sd,
}

tray_click() {  # tray_click LABEL: what a click on the item in the tray host sends
  local id
  id="$(gdbus call --session --dest com.orin.quorvane --object-path "$tray/Menu" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []' |
    sed -n "s/.*(\([0-9]*\), {'label': <'$1'>.*/\1/p")"
  [ -n "$id" ] || { echo "no tray item $1"; return 1; }
  gdbus call --session --dest com.orin.quorvane --object-path "$tray/Menu" \
    --method com.canonical.dbusmenu.Event -- "$id" clicked '<0>' 0 >/dev/null
}

stop_app() {  # stop_app: SIGTERM, answers the exit code
  local rc=0
  kill -TERM "$APP_PID" 2>/dev/null || true
  wait "$APP_PID" || rc=$?
  return $rc
}

startup_tables() {  # the tables of the three start-up schema texts
  local here
  here="$(cd "$(dirname "$0")/../.." && pwd)/schema"
  cat "$here"/001_*.sql "$here"/002_*.sql "$here"/011_*.sql |
    grep -oiE 'CREATE TABLE (IF NOT EXISTS )?[A-Za-z_0-9]+' | awk '{print $NF}' | sort -u
}

# The tray host, there before the program starts, as at a desktop's log-in.
"$tray_host" >"$work/tray-host.out" 2>&1 &
pids+=("$!")
wait_until 20 grep -qx watching "$work/tray-host.out" || fail "no tray host: $(cat "$work/tray-host.out")"
# The program has learnt of the host: a close then hides the window.
host_seen() { logged "[INFO app_lib] tray host: shown"; }

# ---- first start on a fresh home ----------------------------------------

start_app
t0=$SECONDS
if wait_until 60 window_shown; then pass "first start shows the window"; else fail "window not shown"; fi
wait_until 20 tray_up || true
if wait_until 20 host_seen; then pass "the tray host is seen"; else fail "the tray host is not seen"; fi
early_sync=no
logged "MF sync" && early_sync=yes

want_tables="$(startup_tables)"
check "the three start-up texts hold 16 tables" 16 "$(echo "$want_tables" | wc -l)"
have_tables="$(sqlite3 "$db" "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name" 2>/dev/null || true)"
missing="$(comm -23 <(echo "$want_tables") <(echo "$have_tables" | sort -u) | paste -sd' ')"
check "database has the start-up tables" "" "$missing"
if grep -qF '"autostart_initialized"' "$creds" 2>/dev/null; then pass "marker autostart_initialized stored"; else fail "no marker in credentials.json"; fi
if grep -qxF "Exec=\"$app\" --hidden" "$entry" 2>/dev/null; then pass "start at login switched on"; else fail "no autostart entry"; fi
if logged "[INFO app_lib] autostart: 初回有効化"; then pass "first-run line"; else fail "no first-run line"; fi

check "window icon 32 × 32" "32x32" "$("$xwin" icon "$(window)" | paste -sd,)"
check "tray menu" "開く,今すぐ取得,終了" "$(tray_labels)"
check "tooltip without a link" "クォルヴェイン（未連携）" "$(tray_title)"
check "tray icon id" "(<'main-tray'>,)" "$(gdbus call --session --dest com.orin.quorvane --object-path "$tray" \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Id)"

# Default placement on the 1400 × 900 screen: 92 % wide, 828 high, centred.
by_default='{"h":828.0,"w":1288.0,"x":56.0,"y":36.0}'
if wait_until 10 geometry_is "$by_default"; then pass "default placement written"; else fail "window.json: $(cat "$geometry" 2>/dev/null)"; fi
check "window placed by default" "56 36 1288 828" "$(window_geometry)"

# The user moves and resizes it: written at once, exactly.
"$xwin" moveresize "$(window)" 100 80 1000 700
want='{"h":700.0,"w":1000.0,"x":100.0,"y":80.0}'
if wait_until 10 geometry_is "$want"; then pass "move and resize written"; else fail "after resize: $(cat "$geometry" 2>/dev/null)"; fi
# Too narrow to keep: the file stays as it was, on the resize and on a close. The window takes its
# events in order: once the close sent after the resize has hidden it, the resize has been seen.
"$xwin" moveresize "$(window)" 100 80 650 700
"$xwin" close "$(window)"
wait_until 10 window_gone || fail "close after the narrow resize: window $(window_state)"
if geometry_is "$want"; then pass "650 wide is not written"; else fail "too small written: $(cat "$geometry")"; fi
tray_click "開く"
wait_until 10 window_shown || true
"$xwin" moveresize "$(window)" 100 80 1000 700

# Close: written again, hidden, the process stays.
rm -f "$geometry"
"$xwin" close "$(window)"
if wait_until 10 window_gone; then pass "close hides the window"; else fail "close: window $(window_state)"; fi
if geometry_is "$want"; then pass "close writes window.json"; else fail "close wrote: $(cat "$geometry" 2>/dev/null)"; fi

tray_click "開く"
if wait_until 10 window_shown; then pass "tray 開く shows the window"; else fail "tray 開く"; fi
# It has answered the tray after the close: the close did not end it.
if alive; then pass "the process stays after close"; else fail "the process ended on close"; fi
check "shown where it was" "100 80 1000 700" "$(window_geometry)"

# The daily sync's first run, 15 s after start-up, without keys.
if wait_until $((t0 + 40 - SECONDS)) logged "[INFO app_lib] MF sync skipped/failed: $no_keys"; then
  elapsed=$((SECONDS - t0))
  if [ "$early_sync" = no ] && [ "$elapsed" -ge 13 ]; then pass "daily sync line after ${elapsed}s"; else fail "daily sync too early (${elapsed}s, early=$early_sync)"; fi
else
  fail "no daily sync line"; tail -5 "$APP_ERR"
fi
check "one daily sync so far" 1 "$(grep -c 'MF sync' "$APP_ERR")"
# The page has long loaded by now: a picture of the running window.
mkdir -p "$shots"
if command -v import >/dev/null; then import -window root "$shots/running.png" && echo "screenshot: $shots/running.png"; fi

tray_click "今すぐ取得"
if wait_until 10 logged "[INFO app_lib] tray fetch failed: $no_keys"; then pass "tray fetch line"; else fail "no tray fetch line"; fi

tray_click "終了"
rc=0
wait_until 10 bash -c "! kill -0 $APP_PID" || true
wait "$APP_PID" || rc=$?
check "tray 終了 exits with 0" 0 "$rc"

# ---- restart: hidden, start at login left alone ---------------------------

rm -f "$entry"
start_app --hidden
wait_until 30 tray_answers || true
if alive && window_gone; then pass "--hidden: running, no window mapped"; else fail "--hidden: state $(window_state)"; fi
if [ ! -e "$entry" ]; then pass "deleted autostart entry is not recreated"; else fail "autostart entry recreated"; fi
if ! logged "autostart"; then pass "no first-run attempt at a later start"; else fail "first run again: $(grep autostart "$APP_ERR")"; fi

# A second launch: exits at once, the running window comes forward.
rc=0
start=$SECONDS
timeout 5 "$app" >"$work/second.out" 2>"$work/second.err" || rc=$?
check "second launch exits with 0 within 5 s" 0 "$rc"
if wait_until 5 window_shown; then pass "second launch shows the window"; else fail "second launch: window $(window_state)"; fi
check "size and place restored" "100 80 1000 700" "$(window_geometry)"
check "one window" 1 "$(window_count)"

# Even a second launch by the login item shows it; its --hidden is dropped.
wait_until 20 host_seen || fail "the tray host is not seen after the hidden start"
"$xwin" close "$(window)"
wait_until 10 window_gone || true
rc=0
timeout 5 "$app" --hidden >/dev/null 2>&1 || rc=$?
if [ "$rc" -eq 0 ] && wait_until 5 window_shown; then pass "second launch with --hidden shows the window"; else fail "second --hidden: rc $rc, $(window_state)"; fi
check "still one window" 1 "$(window_count)"

# ---- a crashed instance does not block the next start ---------------------

kill -KILL "$APP_PID"
wait "$APP_PID" 2>/dev/null || true
start_app
if wait_until 60 window_shown && wait_until 20 tray_up; then pass "start after a crash"; else fail "start after a crash"; fi
rc=0; stop_app || rc=$?
check "SIGTERM ends it with 0" 0 "$rc"

# ---- no session bus: runs on its own ----------------------------------------

run_no=$((run_no + 1))
APP_ERR="$work/run$run_no.err"
rm -f "$geometry"
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" "$app" >/dev/null 2>"$APP_ERR" &
APP_PID=$!
pids+=("$APP_PID")
# No tray to ask: the default placement, made by the start-up, is written when the window's event
# comes in after it; the program lives on past its start-up.
if wait_until 60 window_shown && wait_until 20 geometry_is "$by_default" && alive; then
  pass "runs without a session bus"
else
  fail "without a bus: window $(window_state) at $(window_geometry), window.json $(cat "$geometry" 2>/dev/null): $(tail -3 "$APP_ERR")"
fi
rc=0; stop_app || rc=$?
check "without a bus SIGTERM ends it with 0" 0 "$rc"

# ---- a database that cannot be opened ends start-up -------------------------

bad="$work/bad"
mkdir -p "$bad/home" "$bad/config/com.orin.quorvane/quorvane.db"
rc=0
HOME="$bad/home" XDG_CONFIG_HOME="$bad/config" XDG_DATA_HOME="$bad/data" timeout 60 "$app" \
  >/dev/null 2>"$work/bad.err" &
bad_pid=$!
pids+=("$bad_pid")
# The owner is told in a window of their own; closing it ends the program.
notice() { "$xwin" find 'クォルヴェインを起動できません' | head -1; }
if wait_until 60 notice; then "$xwin" close "$(notice)"; else fail "no notice for the unopenable database"; fi
wait "$bad_pid" || rc=$?
if [ "$rc" -eq 101 ] && grep -q '^Failed to setup app: error encountered during setup hook: open_db: ' "$work/bad.err"; then
  pass "unopenable database ends start-up (exit $rc)"
else
  fail "unopenable database: rc $rc, $(tail -3 "$work/bad.err")"
fi
if [ ! -e "$bad/config/autostart" ]; then pass "nothing after the failed step ran"; else fail "autostart written after a failed setup"; fi

# ---- the link status through the headless driver ----------------------------

fresh="$work/fresh"
mkdir -p "$fresh/home"
inv() { HOME="$fresh/home" XDG_CONFIG_HOME="$fresh/config" XDG_DATA_HOME="$fresh/data" "$invoke" "$@"; }
check "mf_status on a fresh home" \
  '{"has_credentials":false,"connected":false,"last_sync_at":null,"last_sync_error":null,"redirect_uri":"http://localhost:27851/callback","key_unreadable":false}' \
  "$(inv mf_status 2>/dev/null)"
rc=0; out="$(inv mf_save_credentials '{"clientId":"id-1","clientSecret":"   "}' 2>/dev/null)" || rc=$?
check "blank secret refused" '"その他: 鍵が空です" 1' "$out $rc"
check "nothing stored" '{"has_credentials":false,"connected":false,"last_sync_at":null,"last_sync_error":null,"redirect_uri":"http://localhost:27851/callback","key_unreadable":false}' \
  "$(inv mf_status 2>/dev/null)"
if ! grep -q mf_client_id "$fresh/config/com.orin.quorvane/credentials.json" 2>/dev/null; then pass "no client id in the store"; else fail "client id stored"; fi

finish shell
