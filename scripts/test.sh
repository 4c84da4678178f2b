#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test suite:
# the unit tests, the same tests under the address and undefined-behaviour
# sanitizers, and (once they exist) the page and window tests.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
# shellcheck disable=SC2046
quorvane_install "${QUORVANE_BUILD_PACKAGES[@]}" "${QUORVANE_TEST_PACKAGES[@]}" "${QUORVANE_FONT_PACKAGES[@]}" $(quorvane_node_packages)

jobs=$(quorvane_jobs)

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

echo "== tests"
# The window tests keep the two-at-a-time they were proven stable with.
(cd build && ctest --output-on-failure -LE gui -j "$jobs")
(cd build && ctest --output-on-failure -L gui -j 2)

echo "== unit tests under sanitizers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON -DQUORVANE_GUI=OFF
cmake --build build-asan -j "$jobs" --target quorvane_tests
QUORVANE_TEST_SOURCE_DIR="$PWD" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ./build-asan/quorvane_tests --gtest_brief=1

echo "== CSV reader fuzzing (short, bounded)"
scripts/fuzz.sh 20

if [ -f tests/page/package.json ]; then
  echo "== page tests"
  scripts/page-test.sh
fi

echo "== all tests passed"
