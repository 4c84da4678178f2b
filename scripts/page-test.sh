#!/usr/bin/env bash
# Runs the page tests (tests/page/*.test.mjs) against the assembled page in
# Debian's headless Chromium. The page folder is QUORVANE_PAGE_DIR (default
# build/frontend); screenshots of the main states are kept beside it in
# page-shots/ (QUORVANE_PAGE_SHOTS).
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
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund
fi
mkdir -p "$QUORVANE_PAGE_SHOTS"
node --test --test-concurrency="${QUORVANE_PAGE_JOBS:-2}" ./*.test.mjs
echo "page screenshots: $QUORVANE_PAGE_SHOTS"
