#!/usr/bin/env bash
# Builds the core library and the unit tests with the address and
# undefined-behaviour sanitizers (build-asan/) and runs the tests there, in
# one gtest shard per job, all at once; each shard's output is printed.
#   scripts/sanitize.sh [jobs] [--build-only | --tests-only]
# (--build-only builds and stops there; --tests-only runs the tests of a folder built before.)
# The build compiles the same sources as the main build a second time, so it
# precompiles the shared headers (the main build checks each file's own
# includes) and keeps line tables only (-g1: what a sanitizer report needs).
# It uses clang where installed (it compiles this code in half the time g++
# takes, and a second compiler reads the code differently), g++ otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
jobs="${1:-$(quorvane_jobs)}"
part="${2:-all}"

if [ "$part" != --tests-only ]; then
echo "== sanitizer build"
cxx="$(command -v clang++ || command -v g++)"
# CMake keeps the compiler a folder was first configured with.
if [ -f build-asan/CMakeCache.txt ] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$cxx" build-asan/CMakeCache.txt; then
  rm -rf build-asan
fi
# shellcheck disable=SC2046
cmake $(quorvane_generator build-asan) -S . -B build-asan -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DQUORVANE_SANITIZE=ON -DQUORVANE_GUI=OFF -DQUORVANE_PCH=ON
cmake --build build-asan -j "$jobs" --target quorvane_tests
fi
[ "$part" = --build-only ] && exit 0

echo "== unit tests under sanitizers"
logs=build-asan/test-logs
mkdir -p "$logs"
pids=()
for ((i = 0; i < jobs; i++)); do
  GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i QUORVANE_TEST_SOURCE_DIR="$PWD" \
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ./build-asan/quorvane_tests --gtest_brief=1 >"$logs/shard-$i.log" 2>&1 &
  pids+=($!)
done
failed=0
for ((i = 0; i < jobs; i++)); do
  if ! wait "${pids[$i]}"; then failed=1; fi
  cat "$logs/shard-$i.log"
done
if [ "$failed" -ne 0 ]; then
  echo "unit tests under sanitizers failed" >&2
  exit 1
fi
echo "sanitizers: every unit test passed"
