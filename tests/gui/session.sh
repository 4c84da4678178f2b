# Sourced first by the real-window tests that need a display and a session bus of their own:
# `in_session BOUND SCRIPT ARGS…` runs SCRIPT with ARGS again under a virtual display of
# 1400×900 and a private session bus, ending it after BOUND seconds, and does not return; inside
# that run it returns at once. The bus daemon's own lines are left out of standard error.
in_session() {
  local bound="$1"; shift
  [ -n "${QUORVANE_TEST_SESSION:-}" ] && return 0
  QUORVANE_TEST_SESSION=1 exec timeout "$bound" xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
    bash "$@" 2> >(grep -v -E '^dbus-daemon|^$' >&2)
}
