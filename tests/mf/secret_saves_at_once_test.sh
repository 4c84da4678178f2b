#!/usr/bin/env bash
# Secret saves that overlap across processes, as the window and a driver, or
# a second instance before it hands over to the first, make them: each round
# starts one driver process per entry (the call name, the UTAGE key, the
# Stripe key, the accounting link's two client keys) at the same moment on
# one store. Every save answers success, so every entry must be in the store
# afterwards (the call name read back through the driver, as the page would).
#   tests/mf/secret_saves_at_once_test.sh build/quorvane-invoke
set -u
DRIVER=${1:?usage: secret_saves_at_once_test.sh PATH/TO/quorvane-invoke}
ROUNDS=${QUORVANE_SECRET_ROUNDS:-10}
command -v jq >/dev/null || { echo "SKIP: needs jq"; exit 77; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"
mkdir -p "$HOME" "$WORK/out"
STORE="$XDG_CONFIG_HOME/com.orin.quorvane/credentials.json"
EXPECTED='auth.name mf_client_id mf_client_secret stripe_secret_key utage_api_key'
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The database and its folder exist before the first round, as after a start.
timeout 30 "$DRIVER" data_status >/dev/null || { echo "FAIL: first open"; exit 1; }

for round in $(seq 1 "$ROUNDS"); do
    rm -f "$STORE"
    utage=$(printf 'u%031d' "$round")
    stripe="sk_test_round$round"
    # Each run has a deadline of its own, so a save that hangs fails the test.
    pids=()
    timeout 30 "$DRIVER" auth_call_name_set "{\"name\":\"呼び名$round\"}" >"$WORK/out/name" 2>&1 &
    pids+=($!)
    timeout 30 "$DRIVER" utage_save_key "{\"apiKey\":\"$utage\"}" >"$WORK/out/utage" 2>&1 &
    pids+=($!)
    timeout 30 "$DRIVER" stripe_save_key "{\"secretKey\":\"$stripe\"}" >"$WORK/out/stripe" 2>&1 &
    pids+=($!)
    timeout 30 "$DRIVER" mf_save_credentials "{\"clientId\":\"id$round\",\"clientSecret\":\"secret$round\"}" \
        >"$WORK/out/mf" 2>&1 &
    pids+=($!)
    for p in "${pids[@]}"; do
        wait "$p" || fail "round $round: a save failed or timed out: $(cat "$WORK"/out/*)"
    done

    names=$(jq -r 'keys | join(" ")' "$STORE" 2>&1)
    [ "$names" = "$EXPECTED" ] || fail "round $round: the store holds [$names], not [$EXPECTED]"
    got=$(timeout 30 "$DRIVER" auth_call_name_get 2>&1)
    [ "$got" = "\"呼び名$round\"" ] || fail "round $round: call name read back as $got"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s) in $ROUNDS rounds"
    exit 1
fi
echo "ok: $ROUNDS rounds kept every entry"
