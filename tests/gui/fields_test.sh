#!/usr/bin/env bash
# Typed months and days and an import's new page load, in the real window on a fresh home
# (fields.js): the wizard's deadline, the closing's deadlines and the office's first day are
# saved exactly as typed through the window's keyboard, an untouched deadline as null; the menu
# pop-up stays inside the side bar; a customer CSV imported through its card shows on the
# customers screen without a restart. Snapshots are kept in build/window-shots/.
# Usage: fields_test.sh path/to/quorvane path/to/quorvane-invoke
set -euo pipefail
app="$(realpath "$1")"
invoke="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
shots="$(dirname "$app")/window-shots"
mkdir -p "$shots"
rm -f "$shots"/fields-*.png

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME"

failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }

rc=0
# generous bounds: they only end a run that hangs, on a machine busy with other builds
QUORVANE_TEST_PAGE_SCRIPT="$here/fields.js" QUORVANE_TEST_SHOTS="$shots" QUORVANE_TEST_PAGE_TIMEOUT=300 timeout 360 \
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$app" >"$work/out" 2>"$work/err" || rc=$?
grep '^page-test:' "$work/out" || { echo "--- stdout"; tail -20 "$work/out"; echo "--- stderr"; tail -20 "$work/err"; }
if [ "$rc" -eq 0 ]; then pass "typed fields and the import's new page load"; else fail "fields page script (exit $rc)"; fi
errs="$(cat "$work/out" "$work/err" | grep -E 'CONSOLE (JS )?ERROR|^page-test: refused' \
  | grep -vF 'page-test: refused: {"ok":false,"value":"鍵が未設定です（連携用の鍵2つを入れてください）"}' || true)"
if [ -z "$errs" ]; then pass "no console error, exception or refused call"; else fail "the page reported: $errs"; fi

# what the window saved, read back by the driver
profile="$("$invoke" setup_get '{}' 2>/dev/null || true)"
case "$profile" in
  *'"target_by":"2029-03"'*) pass "deadline month saved as typed" ;;
  *) fail "saved profile: $profile" ;;
esac
counts="$("$invoke" data_status '{}' 2>/dev/null || true)"
case "$counts" in
  *'"customer":3'*) pass "three customers in: $counts" ;;
  *) fail "data counts: $counts" ;;
esac
for name in wizard-empty wizard-typed closing office menu csv-kept customers customers-xray; do
  [ -s "$shots/fields-$name.png" ] || fail "no snapshot fields-$name"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures fields check(s) failed"
  exit 1
fi
echo "all fields checks passed; snapshots in $shots"
