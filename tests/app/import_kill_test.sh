#!/usr/bin/env bash
# A large purchase CSV imported through the headless driver and killed with
# SIGKILL at a random point of the run, several times: each time the file
# must pass SQLite's integrity check, hold either none or all of the file's
# purchases, and open normally on the next command.
#   tests/app/import_kill_test.sh build/quorvane-invoke
# Needs the sqlite3 shell (Debian package sqlite3).
set -u
DRIVER=${1:?usage: import_kill_test.sh PATH/TO/quorvane-invoke}
ROWS=${QUORVANE_KILL_ROWS:-100000}
KILLS=${QUORVANE_KILL_RUNS:-6}
command -v sqlite3 >/dev/null || { echo "SKIP: needs the sqlite3 shell"; exit 77; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"
mkdir -p "$HOME"
DB="$XDG_CONFIG_HOME/com.orin.quorvane/quorvane.db"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The business before the import: 1,000 customers the rows name.
"$DRIVER" data_status >/dev/null || { echo "FAIL: first open"; exit 1; }
sqlite3 "$DB" "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999)
  INSERT INTO customer (source, name, email) SELECT 'kill', '顧客' || i, 'c' || i || '@example.com' FROM n;
  INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl, memo) VALUES ('kill', 1, '2025-01-01', 100, 'before');"
sqlite3 "$DB" "PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null
cp "$DB" "$WORK/before.db"
awk -v rows="$ROWS" 'BEGIN {
  print "name,email,transacted_at,amount_incl,memo"
  for (i = 0; i < rows; i++) {
    c = i % 1000
    printf "顧客%d,c%d@example.com,2026-%02d-%02d,%d,注文%d\n", c, c, 1 + i % 12, 1 + i % 28, 1000 + i % 9000, i
  }
}' > "$WORK/purchases.csv"
ARGS="{\"path\":\"$WORK/purchases.csv\",\"source\":null,\"dryRun\":false}"

count() { sqlite3 "$1" "SELECT count(*) FROM customer_month;"; }
BEFORE=$(count "$DB")

# cpu_ticks PID: user + system clock ticks the process has used so far.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo -1; }

# One whole run gives the count after the file and the CPU the run needs.
"$DRIVER" csv_import_customer_month "$ARGS" > "$WORK/whole.json" &
pid=$!
whole_ticks=0
while kill -0 "$pid" 2>/dev/null; do
  t=$(cpu_ticks "$pid")
  [ "$t" -gt "$whole_ticks" ] && whole_ticks=$t
done
wait "$pid" || fail "the whole import was rejected: $(cat "$WORK/whole.json")"
AFTER=$(count "$DB")
[ "$AFTER" -eq $((BEFORE + ROWS)) ] || fail "the whole import gave $AFTER rows, not $((BEFORE + ROWS))"
[ "$whole_ticks" -gt 0 ] || whole_ticks=1

# Then the kills: each on a fresh copy of the file before the import, once
# the process has used a random share of the CPU the whole run took.
for run in $(seq 1 "$KILLS"); do
  rm -f "$DB" "$DB-wal" "$DB-shm"
  cp "$WORK/before.db" "$DB"
  limit=$(( whole_ticks * (RANDOM % 95) / 100 ))
  "$DRIVER" csv_import_customer_month "$ARGS" > /dev/null 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    t=$(cpu_ticks "$pid")
    if [ "$t" -ge "$limit" ]; then kill -9 "$pid" 2>/dev/null; break; fi
  done
  wait "$pid" 2>/dev/null
  check=$(sqlite3 "$DB" "PRAGMA integrity_check;")
  [ "$check" = "ok" ] || fail "run $run (killed at $limit of $whole_ticks ticks): integrity_check: $check"
  n=$(count "$DB")
  if [ "$n" -ne "$BEFORE" ] && [ "$n" -ne "$AFTER" ]; then
    fail "run $run (killed at $limit of $whole_ticks ticks): $n purchase rows, neither $BEFORE nor $AFTER"
  fi
  out=$("$DRIVER" data_status) || fail "run $run: the next open failed: $out"
  echo "run $run: killed at $limit of $whole_ticks ticks, $n rows"
done

[ "$failures" -eq 0 ] && echo "all kills left a whole database"
exit $(( failures > 0 ))
