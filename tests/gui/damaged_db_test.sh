#!/usr/bin/env bash
# A damaged database file that still opens, in the real window: with the program closed, 4 KiB
# of random bytes overwrite a page in the middle of quorvane.db (SQLite's quick check reports
# the damage); the window opens as usual, tells the owner once what happened, the file and
# what to do, over the page, and the money and customers screens say that their figures could
# not be read, instead of calling the business empty. At 1280×800 and at 1024×640; snapshots
# go to build/window-shots/ (beside the app).
# Usage: damaged_db_test.sh path/to/quorvane path/to/quorvane-invoke
set -euo pipefail
app="$(realpath "$1")"
invoke="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/window_kit.sh"
window_shots 'damaged-*.png'

home damaged
mkdir -p "$XDG_DATA_HOME/com.orin.quorvane"
"$invoke" setup_set '{"headcount":1}' >/dev/null 2>&1 || fail "setup_set"
db="$XDG_CONFIG_HOME/com.orin.quorvane/quorvane.db"
# a long RUREZ history, the table every data count reads through its own pages
sqlite3 "$db" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)
  INSERT INTO strac (source, month, account, bumon, amount, memo)
  SELECT 'history', printf('%04d-%02d', 2000 + i / 12, i % 12 + 1), '売上高', 'pl', i * 1000, printf('%0300d', i) FROM n"
leaves="FROM dbstat WHERE name = 'strac' AND pagetype = 'leaf'"
page="$(sqlite3 "$db" "SELECT pageno $leaves ORDER BY pageno LIMIT 1 OFFSET (SELECT COUNT(*) / 2 $leaves)")"
size="$(sqlite3 "$db" 'PRAGMA page_size')"
# random bytes, the first one a byte no page starts with, so that every read of the page fails
head -c 4096 /dev/urandom >"$work/junk"
printf '\xff' | dd of="$work/junk" bs=1 count=1 conv=notrunc status=none
dd if="$work/junk" of="$db" bs="$size" seek=$((page - 1)) count=1 conv=notrunc status=none
checked="$(sqlite3 "$db" 'PRAGMA quick_check' 2>&1 | head -1 || true)"
if [ "$checked" != ok ]; then pass "the file is damaged: $checked"; else fail "quick_check still says ok"; fi
cp "$db" "$work/db.before"

# the script learns the file's path through session storage, set before it runs
{ printf "sessionStorage.setItem('damaged-db', '%s');\n" "$db"
  cat "$here/damaged_walk.js"; } >"$work/damaged_walk.js"
for size in 1280x800 1024x640; do
  w="${size%x*}" h="${size#*x}"
  printf '{"h":%s.0,"w":%s.0,"x":0.0,"y":0.0}' "$h" "$w" >"$XDG_DATA_HOME/com.orin.quorvane/window.json"
  if run_page "damaged-$size" 240 300 "$work/damaged_walk.js"; then pass "the damaged file told at $size"; else
    fail "the damaged file told at $size"; fi
  [ -s "$shots/damaged-notice-$size.png" ] || fail "no snapshot damaged-notice-$size"
done
if cmp -s "$db" "$work/db.before"; then pass "the damaged page is left as it was"; else
  # the window may write elsewhere in the file (its own settings); the damaged page stays damaged
  checked="$(sqlite3 "$db" 'PRAGMA quick_check' 2>&1 | head -1 || true)"
  if [ "$checked" != ok ]; then pass "the file is still the owner's damaged file"; else fail "the damage went away"; fi
fi

finish damaged-database "; snapshots in $shots"
