#!/usr/bin/env bash
# Runs the page tests (tests/page/*.test.mjs) against the assembled page in
# Debian's headless Chromium shell (QUORVANE_CHROMIUM names another browser).
# The page folder is QUORVANE_PAGE_DIR (default build/frontend); screenshots
# of the main states are kept beside it in page-shots/ (QUORVANE_PAGE_SHOTS).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

export QUORVANE_PAGE_DIR="${QUORVANE_PAGE_DIR:-$root/build/frontend}"
export QUORVANE_PAGE_SHOTS="${QUORVANE_PAGE_SHOTS:-$(dirname "$QUORVANE_PAGE_DIR")/page-shots}"

# Re-assemble the page when it lives in a CMake build folder, so the tests see the sources as they are.
build_dir=$(dirname "$QUORVANE_PAGE_DIR")
if [ -f "$build_dir/CMakeCache.txt" ]; then
  cmake --build "$build_dir" --target quorvane_frontend
fi
if [ ! -f "$QUORVANE_PAGE_DIR/index.html" ]; then
  echo "no assembled page at $QUORVANE_PAGE_DIR/index.html: build first, or set QUORVANE_PAGE_DIR" >&2
  exit 1
fi

cd tests/page
if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/acorn ]; then
  npm ci --no-audit --no-fund
fi
mkdir -p "$QUORVANE_PAGE_SHOTS"
# Test files at once: half the cores, at least two and at most four (each file runs one browser).
if [ -z "${QUORVANE_PAGE_JOBS:-}" ]; then
  cores=$(nproc 2>/dev/null || echo 2)
  QUORVANE_PAGE_JOBS=$(( cores / 2 ))
  [ "$QUORVANE_PAGE_JOBS" -lt 2 ] && QUORVANE_PAGE_JOBS=2
  [ "$QUORVANE_PAGE_JOBS" -gt 4 ] && QUORVANE_PAGE_JOBS=4
fi
# The runner starts and reports the files in the order of their names. A file that never ends
# would hold back the report of every file after it until the whole run is killed from outside;
# past a quarter of an hour (some twenty times what the longest takes on two busy cores) it
# fails with its name instead, and the others go on.
node --test --test-concurrency="$QUORVANE_PAGE_JOBS" --test-timeout=900000 ./*.test.mjs
echo "page screenshots: $QUORVANE_PAGE_SHOTS"
