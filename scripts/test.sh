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

# The sanitizer build (scripts/sanitize.sh --build-only; its unit tests run at the end, on
# their own) and the fuzzing target's build go on from the start, beside the main build and then the unit and window tests, each in a
# session of its own at the lowest priority (the session's own too: the kernel shares the
# processor between sessions before it looks at a process's priority). They take the cores
# the others leave idle; their logs are printed when they are waited for. The sanitizer build
# halts while the page tests run (compilers already running finish their file): those take
# every core in bursts, and even at the lowest priority the build beside them made them more
# than a quarter slower.
mkdir -p build/test-logs
background() {
  local log=$1
  shift
  setsid bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null || true; exec nice -n 19 "$@"' \
    background "$@" >"$log" 2>&1 </dev/null &
}
sanitize_log=build/test-logs/sanitize.log
fuzz_log=build/test-logs/fuzz.log
background "$sanitize_log" scripts/sanitize.sh "$(quorvane_side_jobs "$jobs")" --build-only
sanitize_pid=$!
background "$fuzz_log" scripts/fuzz.sh --build-only
fuzz_pid=$!
trap 'kill -- -"$sanitize_pid" -"$fuzz_pid" 2>/dev/null; kill -CONT -- -"$sanitize_pid" 2>/dev/null || true' EXIT

echo "== build"
# shellcheck disable=SC2046
cmake $(quorvane_generator build) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

echo "== tests"
# The window tests keep the two-at-a-time they were proven stable with.
(cd build && ctest --output-on-failure -LE gui -j "$jobs")
(cd build && ctest --output-on-failure -L gui -j 2)

# The short fuzzing run takes one core for its 20 seconds, at the normal priority, beside the
# page tests.
if ! wait "$fuzz_pid"; then
  cat "$fuzz_log" >&2
  echo "the fuzzing target's build failed" >&2
  exit 1
fi
setsid scripts/fuzz.sh 20 >>"$fuzz_log" 2>&1 </dev/null &
fuzz_pid=$!

if [ -f tests/page/package.json ]; then
  echo "== page tests"
  kill -STOP -- -"$sanitize_pid" 2>/dev/null || true
  scripts/page-test.sh
  kill -CONT -- -"$sanitize_pid" 2>/dev/null || true
fi

echo "== CSV reader fuzzing (short, bounded)"
if ! wait "$fuzz_pid"; then
  cat "$fuzz_log" >&2
  echo "the fuzzing run failed" >&2
  exit 1
fi
tail -n 12 "$fuzz_log"

echo "== sanitizer build and unit tests under sanitizers"
if ! wait "$sanitize_pid"; then
  cat "$sanitize_log" >&2
  echo "the sanitizer build failed" >&2
  exit 1
fi
trap - EXIT
# The tests under sanitizers run now, on their own: stopped while the page tests ran, their
# watchdogs (a call that gives no answer within its bound ends the test process) would count
# the stopped time as the call's.
scripts/sanitize.sh "$jobs" --tests-only

echo "== all tests passed"
