#!/usr/bin/env bash
# Forty driver processes opening one larger database of an earlier version
# at once, as the window's lanes, its task pool and the background sync do at
# the first start after an update: a file made by the start-up texts alone
# (the tables before any later column or key), holding 2,000 customers,
# 300,000 purchase lines and 20,000 payments. Bringing it up to date rebuilds
# the purchase lines' natural key and fills the payments' currency, which
# holds the write lock far longer than an opener's busy wait; the others wait
# for those steps to end. Every process answers the counts; none is refused
# as busy, and the file ends up whole, with every row and each column once.
#   tests/app/opens_large_older_test.sh build/quorvane-invoke [SCHEMA_DIR]
# Needs the sqlite3 shell (Debian package sqlite3).
set -u
DRIVER=${1:?usage: opens_large_older_test.sh PATH/TO/quorvane-invoke [SCHEMA_DIR]}
SCHEMA=${2:-$(dirname "$0")/../../schema}
PROCS=${QUORVANE_OPEN_PROCS:-40}
command -v sqlite3 >/dev/null || { echo "SKIP: needs the sqlite3 shell"; exit 77; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$WORK/home" "$WORK/out"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"
DB="$XDG_CONFIG_HOME/com.orin.quorvane/quorvane.db"
OUT="$WORK/out"
mkdir -p "$(dirname "$DB")"

# The start-up texts, then the rows an owner of that version had gathered.
{
    echo "PRAGMA journal_mode=WAL;"
    cat "$SCHEMA/001_init_quorvane_schema_v0_1.sql" "$SCHEMA/002_add_mf_sync_log.sql" \
        "$SCHEMA/011_add_seiri_incident.sql"
    cat <<'SQL'
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO customer (source, name, email, layer)
SELECT 'csv:顧客.csv', '顧客' || i, 'c' || i || '@example.jp', CASE WHEN i % 3 = 0 THEN 'フロント' END FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000)
INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl, memo)
SELECT 'csv:購入.csv', 1 + i % 2000, date('2020-01-01', '+' || (i / 2000) || ' days'), 1000 + (i % 7) * 100,
       'line ' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO import_payment (source, txn_id, txn_date, customer_ref, amount)
SELECT CASE WHEN i % 10 = 0 THEN 'utage_kessai' ELSE 'stripe' END,
       CASE WHEN i % 10 = 0 THEN 'utage_event_' || i ELSE 'ch_' || i END,
       date('2024-01-01', '+' || (i % 700) || ' days'), 'c' || (1 + i % 2000) || '@example.jp',
       1000 + (i % 50) * 100 FROM n;
COMMIT;
SQL
} | sqlite3 "$DB" >/dev/null || { echo "FAIL: older database not made"; exit 1; }

# All drivers at once. The deadline of each is far beyond what the steps take
# even on a slow machine; one that hangs fails the test.
pids=()
for i in $(seq 1 "$PROCS"); do
    timeout 240 "$DRIVER" data_status >"$OUT/$i" 2>&1 &
    pids+=($!)
done
for i in $(seq 1 "$PROCS"); do
    if ! wait "${pids[$((i - 1))]}"; then
        fail "driver $i: $(head -c 400 "$OUT/$i")"
    elif ! grep -q '"customer":2000,' "$OUT/$i"; then
        fail "driver $i answered other counts: $(head -c 400 "$OUT/$i")"
    fi
done

# The file is whole: every row kept, each later column once, the steps done.
[ "$(sqlite3 "$DB" 'PRAGMA quick_check;')" = ok ] || fail "the file fails its check"
for want in "customer:2000" "customer_month:300000" "import_payment:20000"; do
    table=${want%%:*} n=${want#*:}
    [ "$(sqlite3 "$DB" "SELECT count(*) FROM $table;")" = "$n" ] || fail "$table does not hold $n rows"
done
for tc in customer:first_paid_at customer:ext_id import_payment:fx_rate customer_month:txn_id; do
    table=${tc%%:*} column=${tc#*:}
    n=$(sqlite3 "$DB" "SELECT count(*) FROM pragma_table_info('$table') WHERE name = '$column';")
    [ "$n" = 1 ] || fail "$table.$column appears $n times"
done
[ "$(sqlite3 "$DB" "SELECT count(*) FROM sqlite_master WHERE name = 'ux_customer_month_natkey';")" = 1 ] ||
    fail "the purchase lines' natural key is missing"
[ "$(sqlite3 "$DB" "SELECT count(*) FROM import_payment WHERE currency IS NULL;")" = 0 ] ||
    fail "payments left without their currency"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "ok"
