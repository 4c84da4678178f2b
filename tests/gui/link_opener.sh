#!/usr/bin/env bash
# Stands in for the browser of the accounting link in the window tests: the owner allows the
# link at once, so the service sends the browser back to the program's callback with a code and
# the state of the address it was given. Returns at once, as a browser does.
state="$(printf '%s' "$1" | sed -n 's/.*[?&]state=\([^&]*\).*/\1/p')"
( for _ in $(seq 100); do
    # Only one visit: the browser is sent back once. It tries again only while nothing listens
    # (curl's 7); a visit the program took and answered badly, or not at all, is not made again,
    # so that it never reaches the callback of a later sign-in with this sign-in's state.
    rc=0
    curl -s -o /dev/null --max-time 60 "http://localhost:27851/callback?code=C-1&state=$state" || rc=$?
    [ "$rc" != 7 ] && exit 0
    sleep 0.1
  done ) </dev/null >/dev/null 2>&1 &
