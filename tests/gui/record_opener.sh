#!/usr/bin/env bash
# Stands in for xdg-open in the window test: records each address it gets.
printf '%s|%s\n' "$#" "$1" >> "$QUORVANE_TEST_OPENED"
