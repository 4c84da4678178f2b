#!/usr/bin/env bash
# Sample installs that overlap, as a double press or two windows make them:
# on a fresh home, several driver processes install the shipped sample at
# once, many rounds. One install goes in, every other one answers that the
# sample is already in, and the removal afterwards leaves the nine tables as
# the fresh home had them.
#   tests/settei/sample_at_once_test.sh build/quorvane-invoke
# Needs the sqlite3 shell (Debian package sqlite3) to read the tables.
set -u
DRIVER=${1:?usage: sample_at_once_test.sh PATH/TO/quorvane-invoke}
ROUNDS=${QUORVANE_SAMPLE_ROUNDS:-8}
PROCS=${QUORVANE_SAMPLE_PROCS:-4}
command -v sqlite3 >/dev/null || { echo "SKIP: needs the sqlite3 shell"; exit 77; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
TABLES="customer product customer_month import_accounting strac expense_mapping atmark axis customer_settings"

# Every row of the nine tables and the sample's keys of app_meta (of the
# settings row, what the thresholds card shows: the removal seeds it anew,
# with a new time of writing).
rows() {
    local t
    for t in $TABLES; do
        echo "## $t"
        if [ "$t" = customer_settings ]; then
            sqlite3 "$DB" "SELECT id, industry_template, threshold_amount, threshold_lapse, threshold_stay_low,
                threshold_stay_hi, fiscal_month, decided_at FROM customer_settings ORDER BY 1;"
        else
            sqlite3 "$DB" "SELECT * FROM $t ORDER BY 1;"
        fi
    done
    echo "## app_meta"
    sqlite3 "$DB" "SELECT key, value FROM app_meta WHERE key GLOB 'sample_*' ORDER BY key;"
}

for round in $(seq 1 "$ROUNDS"); do
    at="$WORK/round"
    rm -rf "$at"
    mkdir -p "$at/home" "$at/out"
    export HOME="$at/home" XDG_CONFIG_HOME="$at/config" XDG_DATA_HOME="$at/data"
    DB="$XDG_CONFIG_HOME/com.orin.quorvane/quorvane.db"
    "$DRIVER" sample_data_status >/dev/null || { fail "round $round: status on a fresh home"; continue; }
    rows >"$at/fresh"

    pids=()
    for i in $(seq 1 "$PROCS"); do
        timeout 60 "$DRIVER" sample_data_install >"$at/out/$i" 2>&1 &
        pids+=($!)
    done
    ok=0 already=0
    for i in $(seq 1 "$PROCS"); do
        if wait "${pids[$((i - 1))]}"; then
            ok=$((ok + 1))
        elif grep -q 'サンプルデータはもう入っています' "$at/out/$i"; then
            already=$((already + 1))
        else
            fail "round $round, install $i: $(head -c 400 "$at/out/$i")"
        fi
    done
    [ "$ok" = 1 ] || fail "round $round: $ok installs answered ok (one goes in)"
    [ "$already" = $((PROCS - 1)) ] || fail "round $round: $already installs told the sample is in"

    "$DRIVER" sample_data_remove >"$at/out/remove" 2>&1 || fail "round $round, removal: $(head -c 400 "$at/out/remove")"
    rows >"$at/after"
    diff "$at/fresh" "$at/after" >"$at/diff" || fail "round $round: the removal left rows: $(head -c 600 "$at/diff")"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "ok"
