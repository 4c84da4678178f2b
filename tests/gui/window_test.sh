#!/usr/bin/env bash
# The real window under a virtual display: loads the embedded page and drives
# the bridge from inside it (QUORVANE_TEST_PAGE_SCRIPT), then checks what the
# page's calls left behind. Usage: window_test.sh path/to/quorvane
set -euo pipefail
app="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/window_kit.sh"

home window
export QUORVANE_OPENER="$here/record_opener.sh" QUORVANE_TEST_OPENED="$work/opened"
entry="$XDG_CONFIG_HOME/autostart/com.orin.quorvane.desktop"

if run_page bridge 60 150 "$here/bridge_checks.js"; then pass "bridge checks inside the page"; else fail "bridge checks inside the page"; fi

if [ -f "$entry" ] && grep -qxF "Exec=\"$app\" --hidden" "$entry"; then
  pass "autostart entry starts $app --hidden"
else
  fail "autostart entry"; cat "$entry" 2>/dev/null || true
fi

# Each opener runs on its own and may still be writing when the window has closed.
want_opened=$'1|https://example.invalid/blank\n1|mailto:a@example.invalid'
opened_as_wanted() { [ "$(sort "$work/opened" 2>/dev/null)" = "$want_opened" ]; }
if wait_until 20 opened_as_wanted; then
  pass "links opened in the system browser, one argument each"
else
  fail "links opened: $(cat "$work/opened" 2>/dev/null || echo none)"
fi

# GApplication must accept --hidden (and ignore what it does not know).
if run_page autostart 60 150 "$here/autostart_off.js" x --HIDDEN --hidden; then pass "autostart switched off from the page"; else fail "autostart off"; fi
if [ ! -e "$entry" ]; then pass "autostart entry removed"; else fail "autostart entry still there"; fi

# SIGTERM ends the event loop cleanly. It is sent once the program answers on the bus: its
# handler is in place by then. A program that ends first gives 3, one that never answers the
# time-out's 124.
rc=0
timeout 60 xvfb-run -a dbus-run-session -- bash -c '"$0" & pid=$!
  until gdbus introspect --session --dest com.orin.quorvane --object-path / >/dev/null 2>&1; do
    kill -0 $pid || exit 3
    sleep 0.2
  done
  kill -TERM $pid; wait $pid' "$app" >/dev/null 2>&1 || rc=$?
if [ "$rc" -eq 0 ]; then pass "SIGTERM quits with exit code 0"; else fail "SIGTERM exit code $rc"; fi

finish window
