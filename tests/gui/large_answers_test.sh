#!/usr/bin/env bash
# Answers of a large business's size in the real window: three of about 120 MB built off the
# window's thread and handed over by ticket at once, each read back whole, the window alive
# and answering after them. Usage: large_answers_test.sh path/to/quorvane
set -euo pipefail
app="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/window_kit.sh"

home large
if run_page large 400 500 "$here/large_answers.js"; then pass "answers of 120 MB read back whole"; else fail "answers of 120 MB"; fi
finish large
