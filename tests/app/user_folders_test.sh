#!/usr/bin/env bash
# The user's folders hold what the user (or anything else) put there: named
# pipes, links to devices, links out of the folder, names with a NUL. Each
# command that reads them is run through the driver under a time limit, so
# that a command that would freeze the window fails here instead of
# stalling the run, and must answer what it answers for ordinary folders.
#   tests/app/user_folders_test.sh build/quorvane-invoke
set -u
DRIVER=${1:?usage: user_folders_test.sh PATH/TO/quorvane-invoke}
LIMIT=${QUORVANE_CALL_LIMIT:-15}
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
export HOME="$ROOT/home" XDG_CONFIG_HOME="$ROOT/config" XDG_DATA_HOME="$ROOT/data"
OUTSIDE="$ROOT/outside"
mkdir -p "$HOME" "$OUTSIDE"
failures=0

# run NAME [JSON]: sets OUT and RC; a call past the limit is a failure of its own.
run() {
    OUT=$(timeout -k 2 "$LIMIT" "$DRIVER" "$@" 2>/dev/null)
    RC=$?
    if [ "$RC" = 124 ] || [ "$RC" = 137 ]; then
        echo "FAIL: $1 gave no answer within $LIMIT s"
        failures=$((failures + 1))
    fi
}

check() {  # check WHAT EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1"
        echo "  expected: $2"
        echo "  actual:   $3"
        failures=$((failures + 1))
    fi
}

prompt_line() {  # a Claude Code user line
    printf '{"type":"user","message":{"role":"user","content":"%s"},"timestamp":"2025-01-31T15:30:00Z"}\n' "$1"
}

# ---- an AI-tool folder --------------------------------------------------------
CLAUDE="$HOME/.claude"
mkdir -p "$CLAUDE/projects/-p" "$OUTSIDE/tree"
prompt_line "棚卸しの手順を決める相談" > "$CLAUDE/projects/-p/good.jsonl"
mkfifo "$CLAUDE/projects/-p/x.jsonl"
ln -s /dev/zero "$CLAUDE/projects/-p/zero.jsonl"
ln -s "$OUTSIDE/gone.jsonl" "$CLAUDE/projects/-p/gone.jsonl"
prompt_line "外にある秘密の相談です" > "$OUTSIDE/tree/s.jsonl"
ln -s "$OUTSIDE/tree/s.jsonl" "$CLAUDE/projects/-p/secret.jsonl"
ln -s "$OUTSIDE/tree" "$CLAUDE/projects/-out"
ln -s / "$CLAUDE/projects/root"

# Links to folders and to regular files are followed to where they lead (dotfiles kept
# elsewhere are common): the linked session counts once per path it is reached by. The pipe,
# the device and the dangling link are never read.
run aidoku_scan "{\"path\":\"$CLAUDE\",\"limit\":0}"
check "aidoku_scan" '0 claude_code 3 外にある秘密の相談です 棚卸しの手順を決める相談' \
    "$RC $(jq -r '[.engine, .total_count, ([.sessions[].name] | unique | .[])] | join(" ")' <<<"$OUT" 2>/dev/null)"

run aidoku_folders_set "{\"folders\":[{\"path\":\"$CLAUDE\",\"engine\":\"claude_code\",\"label\":\"Claude Code\"}]}"
check "aidoku_folders_set" "0 null" "$RC $OUT"
run aidoku_scan_all '{"limitPerFolder":0}'
check "aidoku_scan_all" "0 3" "$RC $(jq -r '.[0].total_count' <<<"$OUT" 2>/dev/null)"
run aidoku_prefix '{"sinceDays":0,"topN":8}'
check "aidoku_prefix holds the session" "0 1" "$RC $(grep -c '棚卸しの手順を決める相談' <<<"$OUT")"
check "aidoku_prefix holds the linked session" "1" "$(grep -c '秘密' <<<"$OUT")"
run torikomi_ichiran_status
check "torikomi_ichiran_status" "0 3" "$RC $(jq -r '.counts.aidoku_sessions' <<<"$OUT" 2>/dev/null)"

# ---- a notes folder -------------------------------------------------------------
MEMORY="$HOME/My Drive/claude-varnel/.claude/memory"
mkdir -p "$MEMORY"
printf '# 手元のメモ\n本文\n' > "$MEMORY/note.md"
mkfifo "$MEMORY/pipe.md"
ln -s /dev/zero "$MEMORY/zero.md"
printf '# 秘密\n外にある outsidesecret のメモ\n' > "$OUTSIDE/tree/secret.md"
ln -s "$OUTSIDE/tree/secret.md" "$MEMORY/secret.md"
ln -s "$OUTSIDE/tree" "$MEMORY/out"
ln -s / "$MEMORY/root"
ln -s "$MEMORY" "$MEMORY/loop"

run kiroku_reindex
check "kiroku_reindex" "0 1 1" "$RC $(jq -r '"\(.doc_count) \(.skipped)"' <<<"$OUT" 2>/dev/null)"
run kiroku_search '{"question":"outsidesecret"}'
check "kiroku_search finds nothing from outside" "0 0" "$RC $(jq -r '.hits | length' <<<"$OUT" 2>/dev/null)"

# ---- path arguments holding a NUL -------------------------------------------------
printf 'x' > "$HOME/file.txt"
run persona_detect_rule_files "{\"projectDir\":\"$HOME/file.txt\\u0000/x\"}"
check "persona_detect_rule_files with a NUL" "1 1" "$RC $(grep -c 'NUL 文字' <<<"$OUT")"
run aidoku_scan "{\"path\":\"$CLAUDE\\u0000/x\",\"limit\":0}"
check "aidoku_scan with a NUL" "1 1" "$RC $(grep -c 'NUL 文字' <<<"$OUT")"
run aidoku_folders_set "{\"folders\":[{\"path\":\"$HOME\\u0000/x\",\"engine\":\"unknown\",\"label\":\"x\"}]}"
check "aidoku_folders_set with a NUL" "1 1" "$RC $(grep -c 'NUL 文字' <<<"$OUT")"
run aidoku_scan_all '{"limitPerFolder":0}'
check "the stored list is the one set before" "0 $CLAUDE" "$RC $(jq -r '.[0].folder' <<<"$OUT" 2>/dev/null)"

# ---- decision deadlines --------------------------------------------------------------
run sanbo_start_incident '{}'
ID=$OUT
run sanbo_finish_incident "{\"incidentId\":$ID,\"decisions\":[{\"what\":\"値札を直す\",\"deadline\":\"0\"}]}"
check "a deadline of 0 is refused" "1 1" "$RC $(grep -c '期限「0」' <<<"$OUT")"
run sanbo_previous_brief
check "nothing was closed" "0 null" "$RC $(jq -r '.incident_id' <<<"$OUT" 2>/dev/null)"
run sanbo_finish_incident "{\"incidentId\":$ID,\"decisions\":[{\"what\":\"値札を直す\",\"deadline\":\"\"}]}"
check "a blank deadline closes" "0" "$RC"
run sanbo_previous_brief
check "a blank deadline is stored as none" "0 null" "$RC $(jq -r '.open_decisions[0].deadline' <<<"$OUT" 2>/dev/null)"
run sanbo_overdue_count
check "and is never overdue" "0 0" "$RC $OUT"

# ---- nothing written outside ------------------------------------------------------------
check "the outside folder is as it was" "tree: s.jsonl secret.md" \
    "$(ls "$OUTSIDE" | tr '\n' ' ' | sed 's/ $//'): $(ls "$OUTSIDE/tree" | tr '\n' ' ' | sed 's/ $//')"

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "user folders: all checks passed"
