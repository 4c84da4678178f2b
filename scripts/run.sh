#!/usr/bin/env bash
# Installs what the application needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quorvane_install "${QUORVANE_BUILD_PACKAGES[@]}" "${QUORVANE_FONT_PACKAGES[@]}"

jobs=$(quorvane_jobs)
# shellcheck disable=SC2046
cmake $(quorvane_generator build) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

if [ ! -x build/quorvane ]; then
  echo "build/quorvane was not built (QUORVANE_GUI is off in build/CMakeCache.txt)" >&2
  exit 1
fi
# Without a desktop session, start the window on a virtual display.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  quorvane_install xvfb xauth dbus dbus-x11
  echo "no display: starting under xvfb-run"
  exec xvfb-run -a dbus-run-session -- build/quorvane "$@"
fi
exec build/quorvane "$@"
