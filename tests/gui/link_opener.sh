#!/usr/bin/env bash
# Stands in for the browser of the accounting link in the window tests: the owner allows the
# link at once, so the service sends the browser back to the program's callback with a code and
# the state of the address it was given. Returns at once, as a browser does.
state="$(printf '%s' "$1" | sed -n 's/.*[?&]state=\([^&]*\).*/\1/p')"
( for _ in $(seq 100); do
    # once the program's callback answers at all, the browser has been sent back: only one visit
    code="$(curl -s -o /dev/null -w '%{http_code}' "http://localhost:27851/callback?code=C-1&state=$state" || true)"
    [ "$code" != 000 ] && exit 0
    sleep 0.1
  done ) </dev/null >/dev/null 2>&1 &
