#!/usr/bin/env bash
# The customers screen in the real window, on a home with the sample data: one load per visit,
# the classification lines under "お客さまを5つに分ける" (a template chosen, figures typed
# through the window's keyboard, both stored), and the bubble chart's words all readable; at
# 1280×800 and again at the smallest size, 1024×640 (there also at the largest text size). Then,
# on a home whose customer list carries lifetime totals beside purchase lines, the status table,
# the X-ray and the series count each total once. Snapshots go to build/window-shots/ (beside
# the app). Any console error, uncaught exception or refused call fails the run.
# Usage: kokyaku_test.sh path/to/quorvane path/to/quorvane-invoke
set -euo pipefail
app="$(realpath "$1")"
invoke="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/window_kit.sh"
window_shots 'kokyaku-*.png'

home kokyaku
mkdir -p "$XDG_DATA_HOME/com.orin.quorvane"
if why="$(sample_home)"; then pass "sample data installed"; else fail "$why before the run"; fi
cat "$here/kokyaku_look.js" "$here/kokyaku_walk.js" >"$work/kokyaku_walk.js"

for size in 1280x800 1024x640; do
  w="${size%x*}" h="${size#*x}"
  # the window's size as a stored geometry, at the top left
  printf '{"h":%s.0,"w":%s.0,"x":0.0,"y":0.0}' "$h" "$w" >"$XDG_DATA_HOME/com.orin.quorvane/window.json"
  if run_page "kokyaku-$size" 300 360 "$work/kokyaku_walk.js"; then pass "customers screen at $size"; else
    fail "customers screen at $size"; fi
  no_page_errors "kokyaku-$size" "$size"
done

# ---- a list with lifetime totals beside purchase lines, on a home of its own ----
home totals
first="$(date -d '900 days ago' +%F)"
printf 'name,email,first_paid_at,total_paid_amount\n村上 千尋,chihiro@example.jp,%s,120000\n田中 次郎,jiro@example.jp,%s,10000\n' \
  "$first" "$(date -d '60 days ago' +%F)" >"$work/customers.csv"
printf 'name,email,transacted_at,amount_incl\n村上 千尋,chihiro@example.jp,%s,5500\n田中 次郎,jiro@example.jp,%s,8000\n田中 次郎,jiro@example.jp,%s,7000\n' \
  "$(date -d '46 days ago' +%F)" "$(date -d '50 days ago' +%F)" "$(date -d '20 days ago' +%F)" >"$work/months.csv"
"$invoke" setup_set '{"headcount":1}' >/dev/null 2>&1 || fail "setup_set"
for kind in customer:customers customer_month:months; do
  out="$("$invoke" "csv_import_${kind%%:*}" "{\"path\":\"$work/${kind#*:}.csv\",\"source\":null,\"dryRun\":false}" 2>&1 || true)"
  case "$out" in *'"inserted":'[23]*) pass "imported ${kind#*:}.csv" ;; *) fail "import ${kind#*:}.csv: $out" ;; esac
done
# the script learns the list's first day through session storage, set before it runs
{ printf "sessionStorage.setItem('kk-first', '%s');\n" "$first"; cat "$here/kokyaku_look.js" "$here/kokyaku_totals.js"; } \
  >"$work/kokyaku_totals.js"
if run_page totals 300 360 "$work/kokyaku_totals.js"; then pass "lifetime totals on the customers screen"; else
  fail "lifetime totals on the customers screen"; fi
no_page_errors totals "totals"

home kokyaku
saved="$("$invoke" settings_get_thresholds '{}' 2>/dev/null || true)"
case "$saved" in
  *'"industry_template":"shokuhin"'*'"threshold_amount":80000'*'"threshold_lapse":200'*) pass "lines stored: $saved" ;;
  *) fail "stored lines: $saved" ;;
esac
for name in kokyaku-lines kokyaku-lines-saved kokyaku-bubble kokyaku-lines-1024x640 kokyaku-lines-1024x640-21px \
  kokyaku-bubble-1024x640 kokyaku-totals-status kokyaku-totals-xray kokyaku-totals-trend; do
  [ -s "$shots/$name.png" ] || fail "no snapshot $name"
done

finish kokyaku "; snapshots in $shots"
