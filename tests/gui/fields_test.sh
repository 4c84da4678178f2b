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
source "$here/window_kit.sh"
window_shots 'fields-*.png'

home fields
rc=0
run_page fields 300 360 "$here/fields.js" || rc=$?
if [ "$rc" -eq 0 ]; then pass "typed fields and the import's new page load"; else fail "fields page script (exit $rc)"; fi
no_page_errors fields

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

finish fields "; snapshots in $shots"
