#!/usr/bin/env bash
# Starts the editor with a PNG as launch argument in an X server of its own
# (own_display.sh), waits for its window, checks the start-up phases in its log,
# quits with Ctrl+Q and expects exit status 0.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" info

phases=("logger up" "args and platform hooks" "window icon decoded" "window and GL context ready"
        "theme and fonts" "menus and shortcuts" "settings, brushes and plugins" "launch files opened"
        "first frame drawn")
seen="$(grep -o 'startup: .* +[0-9]* ms' "$work/log" | sed -E 's/^startup: (.*) \+[0-9]+ ms$/\1/' | sort)"
expected="$(printf '%s\n' "${phases[@]}" | sort)"
if [ "$seen" != "$expected" ]; then
  echo "start-up phases differ:"; cat "$work/log"; exit 1
fi
# Each phase up to the window is logged in order with a non-decreasing time.
previous=0
for phase in "logger up" "args and platform hooks" "window icon decoded" "window and GL context ready" \
             "theme and fonts" "menus and shortcuts" "settings, brushes and plugins"; do
  ms="$(grep -o "startup: $phase +[0-9]* ms" "$work/log" | grep -o '[0-9]* ms' | grep -o '[0-9]*')"
  line="$(grep -n "startup: $phase +" "$work/log" | cut -d: -f1)"
  [ "$ms" -ge "$previous" ] || { echo "phase $phase went back in time"; cat "$work/log"; exit 1; }
  [ -z "${previous_line:-}" ] || [ "$line" -gt "$previous_line" ] || { echo "phase $phase out of order"; exit 1; }
  previous="$ms"; previous_line="$line"
done

quit_editor
wait "$pid"
