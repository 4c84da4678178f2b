#!/usr/bin/env bash
# Builds the CSV reader's libFuzzer target with clang and runs it for a short,
# bounded time from the seed inputs. Skips (exit 0) when clang or its fuzzer
# runtime is missing. The target is built again only when one of its sources
# (or this script) is newer than it; --build-only stops after the build.
#   scripts/fuzz.sh [seconds | --build-only]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found, skipped"
  exit 0
fi
out=build-fuzz
mkdir -p "$out/corpus"
bin="$out/csv_reader_fuzz"
# The driver and the CSV reader's sources, as the core library lists them.
mapfile -t reader_sources < <(cmake -P cmake/csv_reader.cmake)
if [ "${#reader_sources[@]}" -eq 0 ]; then
  echo "fuzz: cmake/csv_reader.cmake listed no source" >&2
  exit 1
fi
sources=(fuzz/csv_reader_fuzz.cpp "${reader_sources[@]}")
stale=1
if [ -x "$bin" ] && [ -z "$(find src fuzz scripts/fuzz.sh cmake/csv_reader.cmake -newer "$bin" -print -quit)" ]; then
  stale=0
fi
if [ "$stale" -eq 1 ] && ! clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Isrc "${sources[@]}" -o "$bin" 2>"$out/build.log"; then
  if grep -q "fuzzer" "$out/build.log" && grep -qi "cannot find\|no such file" "$out/build.log"; then
    echo "fuzz: clang's fuzzer runtime not installed, skipped"
    exit 0
  fi
  cat "$out/build.log" >&2
  exit 1
fi
if [ "$seconds" = "--build-only" ]; then
  echo "fuzz: built $bin"
  exit 0
fi
# New inputs go to the work corpus; the seeds in fuzz/ stay as they are.
"$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
  "$out/corpus" fuzz/corpus/csv_reader
echo "fuzz: csv reader ran ${seconds}s without a crash"
