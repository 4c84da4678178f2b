#!/usr/bin/env bash
# Twenty driver processes opening one database at once, as the window's sync
# lane, its task pool and the background sync do at the first start after an
# update: on a fresh home (the file created, switched to WAL and given its
# schema by whichever comes first) and on an older database (the tables of
# the start-up texts only, every later column still to add), many rounds of
# each. Every process answers; none is refused as busy or trips over a column
# another one has just added.
#   tests/app/opens_at_once_test.sh build/quorvane-invoke [SCHEMA_DIR]
# Needs the sqlite3 shell (Debian package sqlite3) for the older database.
set -u
DRIVER=${1:?usage: opens_at_once_test.sh PATH/TO/quorvane-invoke [SCHEMA_DIR]}
SCHEMA=${2:-$(dirname "$0")/../../schema}
ROUNDS=${QUORVANE_OPEN_ROUNDS:-20}
PROCS=${QUORVANE_OPEN_PROCS:-20}
command -v sqlite3 >/dev/null || { echo "SKIP: needs the sqlite3 shell"; exit 77; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A home of its own for each round.
home() {
    local at="$WORK/round"
    rm -rf "$at"
    mkdir -p "$at/home" "$at/out"
    export HOME="$at/home" XDG_CONFIG_HOME="$at/config" XDG_DATA_HOME="$at/data"
    DB="$XDG_CONFIG_HOME/com.orin.quorvane/quorvane.db"
    OUT="$at/out"
}

# The database as the start-up texts alone leave it: what an earlier version
# had before the advisor, customer and payment columns came.
older_database() {
    mkdir -p "$(dirname "$DB")"
    { echo "PRAGMA journal_mode=WAL;"; cat "$SCHEMA/001_init_quorvane_schema_v0_1.sql" \
        "$SCHEMA/002_add_mf_sync_log.sql" "$SCHEMA/011_add_seiri_incident.sql"; } | sqlite3 "$DB" >/dev/null ||
        { echo "FAIL: older database not made"; exit 1; }
}

# All drivers at once, half asking for the data counts (every schema step)
# and half for the personas (the start-up texts only); then waits for each.
# Each run has a deadline of its own, so one that hangs fails the round.
all_at_once() {
    local what=$1 round=$2 pids=() i
    for i in $(seq 1 "$PROCS"); do
        if [ $((i % 2)) -eq 0 ]; then
            timeout 60 "$DRIVER" data_status >"$OUT/$i" 2>&1 &
        else
            timeout 60 "$DRIVER" persona_list >"$OUT/$i" 2>&1 &
        fi
        pids+=($!)
    done
    for i in $(seq 1 "$PROCS"); do
        if ! wait "${pids[$((i - 1))]}"; then
            fail "$what, round $round, driver $i: $(head -c 400 "$OUT/$i")"
        fi
    done
}

# Each column once, where the steps add it.
columns_whole() {
    local what=$1 round=$2 table column n
    for tc in incident:conversation_id incident:deleted_at decision:incident_id customer:first_paid_at \
        customer:ext_id import_payment:fx_rate customer_settings:decided_at customer_month:txn_id; do
        table=${tc%%:*} column=${tc#*:}
        n=$(sqlite3 "$DB" "SELECT count(*) FROM pragma_table_info('$table') WHERE name = '$column';")
        [ "$n" = 1 ] || fail "$what, round $round: $table.$column appears $n times"
    done
}

for round in $(seq 1 "$ROUNDS"); do
    home
    all_at_once "fresh home" "$round"
    columns_whole "fresh home" "$round"
    home
    older_database
    all_at_once "older database" "$round"
    columns_whole "older database" "$round"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "ok"
