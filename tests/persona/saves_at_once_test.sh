#!/usr/bin/env bash
# Saves that overlap, as two windows or a double press make them: twenty
# driver processes save one persona and twenty answer one question sheet,
# all at once. Every save succeeds, the persona holds one whole body, and
# the sheet holds all twenty answers.
#   tests/persona/saves_at_once_test.sh build/quorvane-invoke
set -u
DRIVER=${1:?usage: saves_at_once_test.sh PATH/TO/quorvane-invoke}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"
mkdir -p "$HOME" "$WORK/out"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Each run has a deadline of its own, so a save that hangs fails the test.
pids=()
for i in $(seq 1 20); do
    timeout 30 "$DRIVER" persona_write "{\"name\":\"同時\",\"body\":\"本文$i\"}" >"$WORK/out/w$i" 2>&1 &
    pids+=($!)
    timeout 30 "$DRIVER" taiwa_write_answer \
        "{\"name\":\"対話\",\"qNo\":$i,\"kind\":\"main\",\"answer\":\"答え$i\"}" >"$WORK/out/a$i" 2>&1 &
    pids+=($!)
done
for p in "${pids[@]}"; do
    wait "$p" || fail "a driver run failed or timed out (pid $p)"
done

persona="$XDG_CONFIG_HOME/com.orin.quorvane/persona"
body=$(cat "$persona/同時.md")
case "$body" in 本文[0-9]*) ;; *) fail "persona body is not one whole save: $body" ;; esac
for i in $(seq 1 20); do
    grep -q "：答え$i\$" "$persona/対話.md" || fail "answer $i lost"
done
if ls -A "$persona" | grep -q '\.writing$'; then fail "scratch files left: $(ls -A "$persona")"; fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    for f in "$WORK"/out/*; do grep -q '^"' "$f" || { echo "$f:"; cat "$f"; }; done
    exit 1
fi
echo "ok"
