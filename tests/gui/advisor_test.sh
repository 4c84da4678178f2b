#!/usr/bin/env bash
# What the user sees first of the advisor and of the UTAGE card, in the real window of 1280×800
# on a home with the sample data: a first start stores an agent code no catalogue holds, the
# next start must still greet and show the tabs; the advisor's column with the band unfolded at
# the largest text size; the UTAGE card's status after a real sales-list import. Snapshots go
# to build/window-shots/ (beside the app). Any console error, uncaught exception or refused
# call fails the run.
# Usage: advisor_test.sh path/to/quorvane path/to/quorvane-invoke
set -euo pipefail
app="$(realpath "$1")"
invoke="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
shots="$(dirname "$app")/window-shots"
mkdir -p "$shots"
rm -f "$shots"/advisor-*.png

failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME" "$XDG_DATA_HOME/com.orin.quorvane"
# the window's place and size as a stored geometry: 1280×800 at the top left
printf '{"h":800.0,"w":1280.0,"x":0.0,"y":0.0}' >"$XDG_DATA_HOME/com.orin.quorvane/window.json"

# run_page SCRIPT NAME: the window with a page script; the verdict line on stdout, exit code kept
run_page() {
  local rc=0
  # generous bounds: they only end a run that hangs, on a machine busy with other builds
  QUORVANE_TEST_PAGE_SCRIPT="$1" QUORVANE_TEST_SHOTS="$shots" QUORVANE_TEST_PAGE_TIMEOUT=240 timeout 300 \
    xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$app" >"$work/$2.out" 2>"$work/$2.err" || rc=$?
  grep '^page-test:' "$work/$2.out" || { echo "--- stdout"; tail -20 "$work/$2.out"; echo "--- stderr"; tail -20 "$work/$2.err"; }
  return $rc
}
# console errors, uncaught exceptions and refused calls the window wrote
page_errors() {
  cat "$work/$1.out" "$work/$1.err" | grep -E 'CONSOLE (JS )?ERROR|^page-test: refused' \
    | grep -vF 'page-test: refused: {"ok":false,"value":"鍵が未設定です（連携用の鍵2つを入れてください）"}' || true
}

if "$invoke" sample_data_install '{}' >"$work/install.out" 2>&1; then pass "sample data installed"; else
  fail "sample data install: $(cat "$work/install.out")"; fi
"$invoke" setup_set '{"headcount":3,"targetAtmark":20000000,"targetBy":"2028-03","since":null,"katachi":null}' \
  >/dev/null 2>&1 || fail "setup_set before the run"

if run_page "$here/advisor_store.js" store; then pass "unknown agent code stored"; else fail "storing the agent code"; fi
if run_page "$here/advisor_walk.js" advisor; then pass "advisor and UTAGE card in the window"; else
  fail "advisor and UTAGE card in the window"; fi
for run in store advisor; do
  errs="$(page_errors "$run")"
  if [ -z "$errs" ]; then pass "$run: no console error, exception or refused call"; else fail "$run: the page reported: $errs"; fi
done
for name in advisor-stored-agent advisor-layout-21px-band advisor-utage-status; do
  [ -s "$shots/$name.png" ] || fail "no snapshot $name"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures advisor check(s) failed"
  exit 1
fi
echo "all advisor checks passed; snapshots in $shots"
