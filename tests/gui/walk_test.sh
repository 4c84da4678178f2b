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
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
shots="$(dirname "$app")/window-shots"
mkdir -p "$shots"
rm -f "$shots"/walk-*.png "$shots"/wizard-*.png

failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }

# home NAME: a fresh home for one run
home() {
  export HOME="$work/$1/home" XDG_CONFIG_HOME="$work/$1/config" XDG_DATA_HOME="$work/$1/data"
  mkdir -p "$HOME"
}

# run_page SCRIPT NAME: the window with a page script; the verdict line on stdout, exit code kept
run_page() {
  local rc=0
  # generous bounds: they only end a run that hangs, on a machine busy with other builds
  QUORVANE_TEST_PAGE_SCRIPT="$1" QUORVANE_TEST_SHOTS="$shots" QUORVANE_TEST_PAGE_TIMEOUT=420 timeout 480 \
    xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$app" >"$work/$2.out" 2>"$work/$2.err" || rc=$?
  grep '^page-test:' "$work/$2.out" || { echo "--- stdout"; tail -20 "$work/$2.out"; echo "--- stderr"; tail -20 "$work/$2.err"; }
  return $rc
}

# what the window wrote of errors: console errors and uncaught exceptions ("…: CONSOLE ERROR …",
# "…: CONSOLE JS ERROR …"), and refused calls ("page-test: refused: …")
# The one refusal a fresh home answers by design: the expense-tagging card asks for the
# accounting service's account list and, with no keys stored, shows its sample list instead.
page_errors() {
  cat "$work/$1.out" "$work/$1.err" | grep -E 'CONSOLE (JS )?ERROR|^page-test: refused' \
    | grep -vF 'page-test: refused: {"ok":false,"value":"鍵が未設定です（連携用の鍵2つを入れてください）"}' || true
}

# ---- the walk, in the sample state ----
home walk
if "$invoke" sample_data_install '{}' >"$work/install.out" 2>&1; then pass "sample data installed"; else
  fail "sample data install: $(cat "$work/install.out")"; fi
"$invoke" setup_set '{"headcount":3,"targetAtmark":20000000,"targetBy":"2028-03","since":null,"katachi":null}' \
  >/dev/null 2>&1 || fail "setup_set before the walk"
if run_page "$here/walk.js" walk; then pass "walk over every screen"; else fail "walk over every screen"; fi
errs="$(page_errors walk)"
if [ -z "$errs" ]; then pass "no console error, exception or refused call"; else fail "the page reported: $errs"; fi
for key in bunseki kokyaku sanbo sanbo-aitsunagu getsuji manabi settings jisha src aikoza yobo tenken; do
  [ -s "$shots/walk-$key.png" ] || fail "no snapshot of $key"
done

# ---- the setup wizard's month field, on a fresh home ----
home wizard
if run_page "$here/wizard_month.js" wizard; then pass "wizard month field looks as it is saved"; else
  fail "wizard month field"; fi
saved="$("$invoke" setup_get '{}' 2>/dev/null || true)"
case "$saved" in
  *'"done":true'*'"target_by":null'* | *'"target_by":null'*'"done":true'*) pass "saved without a month: $saved" ;;
  *) fail "saved profile: $saved" ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "$failures walk check(s) failed"
  exit 1
fi
echo "all walk checks passed; snapshots in $shots"
