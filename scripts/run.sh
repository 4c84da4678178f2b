#!/usr/bin/env bash
# Installs what the application needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quorvane_install "${QUORVANE_BUILD_PACKAGES[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

if [ ! -x build/quorvane ]; then
  echo "built the core library and its tests; the window is not part of this build yet"
  exit 0
fi
exec build/quorvane "$@"
