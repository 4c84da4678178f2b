# Shared by the real-window tests (sourced after `set -euo pipefail` and after `app` is set, with
# `invoke` set where the headless driver is used): a work folder removed on exit, the ok/FAILED
# lines and their count, temporary homes, the window under a virtual display and a private
# session bus with a page script, and what the window wrote of errors.
kit_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
# processes the test started and keeps running in the background, killed when it ends
pids=()
kit_cleanup() {
  local p
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap kit_cleanup EXIT

failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: expected [$2], got [$3]"; fi
}

# wait_until SECONDS COMMAND…: true once the command succeeds, false when SECONDS have passed
wait_until() {
  local end=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.2
  done
}

# window_shots PATTERN…: snapshots go to build/window-shots/ (beside the app); the ones of an
# earlier run that match are removed first
window_shots() {
  shots="$(dirname "$app")/window-shots"
  mkdir -p "$shots"
  local p
  for p in "$@"; do rm -f "$shots"/$p; done
}

# home NAME: a fresh home for one run, its config folder made
home() {
  export HOME="$work/$1/home" XDG_CONFIG_HOME="$work/$1/config" XDG_DATA_HOME="$work/$1/data"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME"
}

# sample_home: the sample data and a finished setup in the current home; on failure, what
# failed on stdout
sample_home() {
  "$invoke" sample_data_install '{}' >"$work/install.out" 2>&1 ||
    { echo "sample data install: $(cat "$work/install.out")"; return 1; }
  "$invoke" setup_set '{"headcount":3,"targetAtmark":20000000,"targetBy":"2028-03","since":null,"katachi":null}' \
    >/dev/null 2>&1 || { echo "setup_set"; return 1; }
}

# run_page NAME PAGE_BOUND BOUND SCRIPT [APP ARGS…]: the window with prelude.js, the scripts named
# in $page_parts (if set: shared checks) and SCRIPT as its page script, snapshots to $shots (if set). The page's verdict must come within PAGE_BOUND
# seconds, the whole run ends after BOUND at the latest: generous bounds, they only end a run
# that hangs on a machine busy with other builds. Output in $work/NAME.out and .err, the last
# verdict in $work/NAME.verdict; the verdict lines on stdout, the exit code kept.
run_page() {
  local name="$1" page_bound="$2" bound="$3" script="$4"; shift 4
  local page="$work/$name.page.js" rc=0
  # shellcheck disable=SC2086 # the parts are file names without blanks
  cat "$kit_dir/prelude.js" ${page_parts:-} "$script" >"$page"
  QUORVANE_TEST_PAGE_SCRIPT="$page" QUORVANE_TEST_SHOTS="${shots:-}" QUORVANE_TEST_PAGE_TIMEOUT="$page_bound" \
    timeout "$bound" xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$app" "$@" \
    >"$work/$name.out" 2>"$work/$name.err" || rc=$?
  grep '^page-test: {' "$work/$name.out" | tail -1 | sed 's/^page-test: //' >"$work/$name.verdict" || true
  grep '^page-test:' "$work/$name.out" ||
    { echo "--- stdout"; tail -20 "$work/$name.out"; echo "--- stderr"; tail -20 "$work/$name.err"; }
  return $rc
}

# run_asking NAME PAGE PATTERN ANSWER: the window with the page script PAGE while the page asks
# the test for what only the X server gives (a click, a key) with console lines; each line that
# matches PATTERN (grep -o), in the order asked, is handed to the function ANSWER as its words.
# The output in $work/NAME.out and .err, the verdict lines on stdout, the exit code kept. The
# bounds only end a run that hangs on a busy machine.
run_asking() {
  local name="$1" page="$2" pattern="$3" answer="$4" rc=0 given=0 pid asked
  QUORVANE_TEST_PAGE_SCRIPT="$page" QUORVANE_TEST_SHOTS="${shots:-}" QUORVANE_TEST_PAGE_TIMEOUT=240 \
    timeout 300 "$app" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  pids+=("$pid")
  while kill -0 "$pid" 2>/dev/null; do
    # the page's console lines go to the window's standard error
    asked="$(grep -o "$pattern" "$work/$name.err" | sed -n "$((given + 1))p" || true)"
    if [ -n "$asked" ]; then
      # shellcheck disable=SC2086 # the words of the line
      "$answer" $asked
      given=$((given + 1))
    else
      sleep 0.1
    fi
  done
  wait "$pid" || rc=$?
  grep '^page-test:' "$work/$name.out" ||
    { echo "--- stdout"; tail -20 "$work/$name.out"; echo "--- stderr"; tail -20 "$work/$name.err"; }
  return $rc
}

# page_errors NAME: what the window wrote of errors in the run NAME: console errors and uncaught
# exceptions ("…: CONSOLE ERROR …", "…: CONSOLE JS ERROR …"), and refused calls ("page-test:
# refused: …"). The one refusal a home without keys answers by design: the expense-tagging card
# asks for the accounting service's account list and, with no keys stored, shows its sample list.
page_errors() {
  cat "$work/$1.out" "$work/$1.err" | grep -E 'CONSOLE (JS )?ERROR|^page-test: refused' \
    | grep -vF 'page-test: refused: {"ok":false,"value":"鍵が未設定です（連携用の鍵2つを入れてください）"}' || true
}

# no_page_errors NAME [WHAT]: one check that the run NAME reported none of them
no_page_errors() {
  local errs
  errs="$(page_errors "$1")"
  if [ -z "$errs" ]; then pass "${2:+$2: }no console error, exception or refused call"; else
    fail "${2:+$2: }the page reported: $errs"; fi
}

# finish WHAT [TAIL]: the last line, and the exit code of the whole test
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures $1 check(s) failed"
    exit 1
  fi
  echo "all $1 checks passed${2:-}"
}
