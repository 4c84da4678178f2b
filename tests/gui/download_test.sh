#!/usr/bin/env bash
# Downloads and typefaces in the real window. On a temporary home with the sample data installed
# and the download folder pointed elsewhere (user-dirs.dirs in the temporary config folder, with a
# customer.csv of the owner's already there), the page presses the customers' "見本" CSV button
# twice and writes the settings band's sample file: every file lands in that folder under a name
# of its own, the owner's file is untouched, and the notices name the files. Then each of the five
# typeface buttons draws the same text, and every pair of those snapshots differs. Last, without a
# download folder set, a download goes to the home folder. Snapshots in build/window-shots/; the
# typefaces are compared by the text's region (png_region.py).
# Usage: download_test.sh path/to/quorvane path/to/quorvane-invoke
set -euo pipefail
app="$(realpath "$1")"
invoke="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/window_kit.sh"
window_shots 'download-*.png' 'font-*.png'

# sample NAME: a fresh home NAME with the sample data
sample() {
  home "$1"
  local why
  why="$(sample_home)" || fail "$why ($1)"
}

# field NAME EXPR: a value of the verdict (a Python expression over `v`), one per line
field() { python3 -c 'import json,sys; v=json.load(open(sys.argv[1])); r=eval(sys.argv[2]); print("\n".join(r) if isinstance(r, list) else (r or ""))' "$work/$1.verdict" "$2"; }

# the sample the page was handed, as the file should hold it
"$invoke" csv_sample_get '{"kind":"customer"}' 2>/dev/null | python3 -c 'import json,sys; sys.stdout.write(json.load(sys.stdin))' >"$work/customer.want"
[ -s "$work/customer.want" ] || fail "csv_sample_get answered nothing"

# ---- a download folder of its own, with the owner's customer.csv in it ----
sample set
dl="$work/set/落とし物"
mkdir -p "$dl"
printf 'XDG_DOWNLOAD_DIR="%s"\n' "$dl" >"$XDG_CONFIG_HOME/user-dirs.dirs"
printf '持ち主のファイル\n' >"$dl/customer.csv"
if run_page set 240 300 "$here/download.js"; then pass "downloads and typefaces in the window"; else fail "downloads and typefaces in the window"; fi

mapfile -t csv < <(field set 'v["saved"]["csv"]')
want=("$dl/customer (2).csv" "$dl/customer (3).csv")
if [ "${csv[*]:-}" = "${want[*]}" ]; then pass "the notices name ${want[*]}"; else fail "the notices named: ${csv[*]:-nothing}"; fi
for f in "${want[@]}"; do
  if cmp -s "$f" "$work/customer.want"; then pass "saved whole: $f"; else fail "not saved whole: $f"; fi
done
if [ "$(cat "$dl/customer.csv")" = '持ち主のファイル' ]; then pass "the owner's customer.csv untouched"; else
  fail "the owner's customer.csv was replaced"; fi
file="$(field set 'v["saved"]["file"]')"
if [ "$file" = "$dl/quorvane_mihon_20260910.json" ] && python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$file" 2>/dev/null; then
  pass "sample file saved: $file"; else fail "sample file: '$file'"; fi
left="$(cd "$dl" && ls -A | sort | tr '\n' '|')"
if [ "$left" = 'customer (2).csv|customer (3).csv|customer.csv|quorvane_mihon_20260910.json|' ]; then
  pass "nothing else in the folder"; else fail "the folder holds: $left"; fi

# every pair of the five typefaces draws differently: the text's region of each snapshot
# (the window's scroll bar, at its right edge, may show in one and not in another)
keys=(sys hira yu noto mincho)
declare -A drawn
for k in "${keys[@]}"; do
  if [ -s "$shots/font-$k.png" ]; then drawn[$k]="$(python3 "$here/png_region.py" "$shots/font-$k.png" 0 0 1260 200)"; else
    fail "no snapshot of $k"; fi
done
for ((i = 0; i < ${#keys[@]}; i++)); do
  for ((j = i + 1; j < ${#keys[@]}; j++)); do
    a="${drawn[${keys[$i]}]:-}" b="${drawn[${keys[$j]}]:-}"
    if [ -n "$a" ] && [ -n "$b" ] && [ "$a" != "$b" ]; then pass "${keys[$i]} and ${keys[$j]} differ"; else
      fail "${keys[$i]} and ${keys[$j]} draw the same"; fi
  done
done

# ---- no download folder set: the home folder ----
sample plain
if shots="$work" run_page plain 240 300 "$here/download.js"; then pass "downloads without a download folder"; else fail "downloads without a download folder"; fi
mapfile -t csv < <(field plain 'v["saved"]["csv"]')
want=("$HOME/customer.csv" "$HOME/customer (2).csv")
if [ "${csv[*]:-}" = "${want[*]}" ] && cmp -s "$HOME/customer.csv" "$work/customer.want"; then
  pass "saved in the home folder"; else fail "without a download folder the notices named: ${csv[*]:-nothing}"; fi

finish download "; snapshots in $shots"
