#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Sourced by run.sh and test.sh.
set -euo pipefail

QUORVANE_BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev nlohmann-json3-dev libssl-dev libcurl4-openssl-dev
  libcpp-httplib-dev libsodium-dev libbrotli-dev libarchive-dev libre2-dev
  libgtest-dev googletest
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libgl1-mesa-dri fonts-noto-cjk
)
QUORVANE_TEST_PACKAGES=(
  xvfb xauth dbus dbus-x11 xdotool chromium-headless-shell fonts-noto-cjk sqlite3 libglib2.0-bin
  clang libclang-rt-14-dev minisign
)
# The faces the page draws with (run.sh and test.sh): Japanese faces for the five typeface
# buttons of the settings, where the named faces are missing (see README), and colour emoji.
QUORVANE_FONT_PACKAGES=(
  fonts-noto-cjk fonts-noto-color-emoji fonts-ipaexfont-gothic fonts-morisawa-bizud-gothic
)
# The benchmarks in bench/ compare with plain SQL in the sqlite3 shell, and
# the records search with ripgrep (rg):
#   source scripts/deps.sh && quorvane_install "${QUORVANE_BENCH_PACKAGES[@]}"
QUORVANE_BENCH_PACKAGES=(sqlite3 ripgrep)

# Node.js for the page tests: Debian's packages only when no node and npm are
# on the machine (a machine with another Node.js build must keep it: Debian's
# npm conflicts with it).
quorvane_node_packages() {
  if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
    return 0
  fi
  echo nodejs npm
}

# Build jobs: one per core, but no more than one per 1.5 GB of memory (a
# compiler of this code base takes up to about 1 GB). QUORVANE_JOBS overrides.
quorvane_jobs() {
  if [ -n "${QUORVANE_JOBS:-}" ]; then
    echo "$QUORVANE_JOBS"
    return 0
  fi
  local cores by_mem
  cores=$(nproc 2>/dev/null || echo 2)
  by_mem=$(quorvane_jobs_by_memory)
  [ "$cores" -gt "$by_mem" ] && cores=$by_mem
  echo "$cores"
}

# Generator options for a build folder: Ninja (it starts a file as soon as what it needs is
# there, where make waits for whole libraries) for a new folder; a folder made before keeps
# the generator it was made with.
quorvane_generator() {
  if [ -f "$1/CMakeCache.txt" ] || ! command -v ninja >/dev/null; then
    return 0
  fi
  echo "-G Ninja"
}

# Compile jobs the memory holds: one per 1.5 GB, at least one.
quorvane_jobs_by_memory() {
  local mem_kb by_mem
  mem_kb=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo 2>/dev/null || echo 0)
  by_mem=$(( mem_kb / 1572864 ))
  [ "$by_mem" -lt 1 ] && by_mem=1
  echo "$by_mem"
}

# Jobs of a second build running beside one of $1 jobs: as many, as far as
# the memory holds both, at least one.
quorvane_side_jobs() {
  local main=$1 room
  room=$(( $(quorvane_jobs_by_memory) - main ))
  [ "$room" -gt "$main" ] && room=$main
  [ "$room" -lt 1 ] && room=1
  echo "$room"
}

quorvane_install() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
