#!/bin/sh
# The customers screen in the real window, the window alone (no driver runs), N runs (default 5),
# through window_kokyaku_bench.mjs under a virtual X server, with the load average before and after:
#
#   bench/window_kokyaku.sh 10x  [RUNS] [options]   ten times the large business (500,000
#       customers, 2,000,000 purchase lines from quorvane_bench_kokyaku's generator): start →
#       status table painted, click → bubble chart drawn and → settled, the peak resident memory
#       of the window's process tree and whether a run crashed; no warm-up run
#   bench/window_kokyaku.sh busy [RUNS] [options]   the large business (50,000 / 200,000) with
#       half the cores kept busy (loops that end with the bench, after an hour at the latest):
#       the longest gap between the page's frames, click → settled; after one warm-up run
#
# More options go to window_kokyaku_bench.mjs (e.g. --db FILE, a business filled before, --keep).
# Needs xvfb-run and dbus-run-session, and build/ with quorvane, quorvane-invoke,
# quorvane_bench_kokyaku and the frontend (QUORVANE_BUILD for another tree).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
case "${1:-}" in
  10x) mode="--customers 500000 --lines 2000000 --no-warm-up --bound 600" ;;
  busy) mode="--busy half" ;;
  *) echo "usage: $0 10x|busy [RUNS] [options of window_kokyaku_bench.mjs]" >&2; exit 2 ;;
esac
shift
runs=${1:-5}
[ $# -gt 0 ] && shift
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
rc=0
# shellcheck disable=SC2086 # the mode's options are words
xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
  node "$here/window_kokyaku_bench.mjs" --build "${QUORVANE_BUILD:-$here/../build}" \
  --runs "$runs" --window-only $mode "$@" || rc=$?
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$rc"
