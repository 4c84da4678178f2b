#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test suite:
# the unit tests, the window tests, the page tests, the same unit tests under
# the address and undefined-behaviour sanitizers, and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
# shellcheck disable=SC2046
quorvane_install "${QUORVANE_BUILD_PACKAGES[@]}" "${QUORVANE_TEST_PACKAGES[@]}" "${QUORVANE_FONT_PACKAGES[@]}" $(quorvane_node_packages)

jobs=$(quorvane_jobs)

# The sanitizer build (only the core library and the unit tests) and the short fuzzing run go
# on from the start, beside the main build and then the unit, window and page tests, at a lower
# priority: they take the cores the others leave idle. Their log is printed when they are
# waited for. The sanitizer build compiles the same sources a second time, so it precompiles
# the shared headers (the main build checks each file's own includes) and keeps line tables
# only (-g1: what its reports need).
mkdir -p build/test-logs
side_log=build/test-logs/asan-build-and-fuzz.log
side_jobs=$(quorvane_side_jobs "$jobs")
setsid bash -c '
  set -e
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DQUORVANE_SANITIZE=ON -DQUORVANE_GUI=OFF -DQUORVANE_PCH=ON
  nice -n 10 cmake --build build-asan -j "$1" --target quorvane_tests
  echo "== CSV reader fuzzing (short, bounded)"
  nice -n 10 scripts/fuzz.sh 20
' side "$side_jobs" >"$side_log" 2>&1 &
side_pid=$!
trap 'kill -- -"$side_pid" 2>/dev/null || true' EXIT

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

echo "== tests"
# The window tests keep the two-at-a-time they were proven stable with.
(cd build && ctest --output-on-failure -LE gui -j "$jobs")
(cd build && ctest --output-on-failure -L gui -j 2)

if [ -f tests/page/package.json ]; then
  echo "== page tests"
  scripts/page-test.sh
fi

echo "== sanitizer build and CSV reader fuzzing"
if ! wait "$side_pid"; then
  cat "$side_log" >&2
  echo "the sanitizer build or the fuzzing run failed" >&2
  exit 1
fi
trap - EXIT
sed -n '/^== CSV reader fuzzing/,$p' "$side_log"

echo "== unit tests under sanitizers"
# One shard of the tests per build job, all at once; each shard's output is printed.
shards=$jobs
shard_pids=()
for ((i = 0; i < shards; i++)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i QUORVANE_TEST_SOURCE_DIR="$PWD" \
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ./build-asan/quorvane_tests --gtest_brief=1 >"build/test-logs/asan-shard-$i.log" 2>&1 &
  shard_pids+=($!)
done
asan_failed=0
for ((i = 0; i < shards; i++)); do
  if ! wait "${shard_pids[$i]}"; then asan_failed=1; fi
  cat "build/test-logs/asan-shard-$i.log"
done
if [ "$asan_failed" -ne 0 ]; then
  echo "unit tests under sanitizers failed" >&2
  exit 1
fi

echo "== all tests passed"
