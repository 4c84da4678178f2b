#!/usr/bin/env bash
# The accounting link cut by the service, in the real window under a virtual display and a
# private session bus with a tray host: the link is made against a fake service (fake_mf.py,
# the browser played by link_opener.sh); the daily fetch meets the service down for a while and
# the link stands; then the service refuses the refresh token, the owner presses 今すぐ取得, and
# at once the card, its answer, the status panel and the tray's title say that the link is cut
# (link_walk.js). At 1280×800 and 1024×640; snapshots go to build/window-shots/.
# Usage: link_cut_test.sh path/to/quorvane path/to/quorvane-invoke path/to/quorvane_tray_host
set -euo pipefail
app="$(realpath "$1")"
invoke="$(realpath "$2")"
tray_host="$(realpath "$3")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/session.sh"
in_session 840 "$0" "$@"
source "$here/window_kit.sh"
window_shots 'link-cut-*.png'
title='AI-Orin＆経営アプリ'
tray=/org/ayatana/NotificationItem/main_tray

tray_title() {
  gdbus call --session --dest com.orin.quorvane --object-path "$tray" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title 2>/dev/null |
    sed -n "s/^(<'\(.*\)'>,)$/\1/p"
}
title_is() { [ "$(tray_title)" = "$1" ]; }
press() {
  local win
  win="$(xdotool search --onlyvisible --name "^$title\$" | head -1)"
  [ -n "$win" ] || { echo "no window to type into"; return 1; }
  xdotool windowfocus --sync "$win" key "$1"
}

"$tray_host" >"$work/tray-host.out" 2>&1 &
pids+=("$!")
wait_until 20 grep -qx watching "$work/tray-host.out" || fail "no tray host: $(cat "$work/tray-host.out")"

python3 "$here/fake_mf.py" "$work/refuse" >"$work/mf.port" &
pids+=("$!")
wait_until 20 test -s "$work/mf.port" || fail "the fake service did not start"
service="http://127.0.0.1:$(head -1 "$work/mf.port")"
export QUORVANE_MF_AUTH_URL="$service" QUORVANE_MF_API_URL="$service" QUORVANE_LOG=stderr

home link
mkdir -p "$XDG_DATA_HOME/com.orin.quorvane"
if why="$(sample_home)"; then pass "sample data installed"; else fail "$why before the run"; fi
"$invoke" mf_save_credentials '{"clientId":"id-1","clientSecret":"secret-1"}' >/dev/null 2>&1 || fail "keys saved"

# the page asks; the test answers with F9 once it has done its part
run_no=0
answer() {
  case "$2" in
    armed)
      # the daily fetch 15 s after the start met the service down: the link stands
      wait_until 120 grep -qF 'MF sync skipped/failed' "$work/$run.err" || fail "$run: no daily fetch"
      check "$run: the tray before" 'クォルヴェイン（連携済み・取得はまだ）' "$(tray_title)"
      title_is 'クォルヴェイン（連携済み・取得はまだ）' || grep -E '/token|MF sync|refused' "$work/$run.err" | head -8
      touch "$work/refuse" ;;
    tray)
      if wait_until 10 title_is 'クォルヴェイン（連携が切れています・繋ぎ直してください）'; then
        pass "$run: the tray says the link is cut at once"; else fail "$run: the tray's title: $(tray_title)"; fi ;;
  esac
  press F9 || echo "F9 not pressed"
}
cat "$kit_dir/prelude.js" "$here/link_walk.js" >"$work/link.page.js"
for size in 1280x800 1024x640; do
  w="${size%x*}" h="${size#*x}"
  printf '{"h":%s.0,"w":%s.0,"x":0.0,"y":0.0}' "$h" "$w" >"$XDG_DATA_HOME/com.orin.quorvane/window.json"
  # linked (again): a new grant ends an earlier refusal
  rm -f "$work/refuse"
  # the driver names the address it would open; the browser is played by link_opener.sh. The
  # last sign-in's lines go first: a driver slow to start must not leave its address to be read.
  rm -f "$work/connect.out" "$work/connect.err"
  "$invoke" mf_connect '{}' >"$work/connect.out" 2>"$work/connect.err" &
  connecting=$!
  wait_until 60 grep -q '^open: ' "$work/connect.err" || fail "no authorisation address: $(cat "$work/connect.err")"
  "$here/link_opener.sh" "$(sed -n 's/^open: //p' "$work/connect.err" | head -1)"
  wait "$connecting" || fail "linked at $size: $(cat "$work/connect.out")"
  run="link-$size"
  if run_asking "$run" "$work/link.page.js" 'link-test: [a-z]*' answer; then pass "the link cut at $size"; else
    fail "the link cut at $size"; fi
  [ -s "$shots/link-cut-card-$size.png" ] || fail "no snapshot link-cut-card-$size"
done

finish link-cut "; snapshots in $shots"
