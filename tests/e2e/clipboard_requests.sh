#!/usr/bin/env bash
# In an X server of its own (own_display.sh): the editor owns the clipboard (a
# layer's name copied in Layer Properties), and another program asks for it
# and quits before the answer arrives, 20 times. Each answer then meets a
# window that is gone, an X error: the editor logs it and stays up, its
# sheet still taking keys. A flood of 2,000 more is logged a line a second.
set -euo pipefail

client="$2"
command -v xclip >/dev/null || exit 77
source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

press F4
wait_for 'sheet shown: Layer Properties'
# The name field has the keyboard, its text selected.
xdotool key --window "$window" ctrl+a ctrl+c
for _ in $(seq 50); do
  [ -n "$(timeout 5 xclip -selection clipboard -o 2>/dev/null)" ] && break
  sleep 0.1
done
[ -n "$(timeout 5 xclip -selection clipboard -o 2>/dev/null)" ] || { echo "the editor does not own the clipboard"; exit 1; }

for _ in $(seq 20); do
  "$client" ask-and-quit
  kill -0 "$pid" 2>/dev/null || { echo "the editor ended"; cat "$work/log"; exit 1; }
done
wait_for 'X error ignored'

# A flood of them is logged a line a second for each kind of error, and the
# next line of a kind says how many were left out before it.
# A flood the editor takes within a second tells its count with the next
# error a second on: one more ask, now and then, until one does.
"$client" ask-and-quit 2000
for _ in $(seq $((50 * wait_scale))); do
  grep -q 'more like it since the last were not logged' "$work/log" && break
  "$client" ask-and-quit
  sleep 0.2
done
wait_for 'more like it since the last were not logged'
kill -0 "$pid" 2>/dev/null || { echo "the editor ended"; cat "$work/log"; exit 1; }
too_close="$(grep 'X error ignored' "$work/log" | awk '
  { split($2, t, /[:.\]]/); ms = ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4]
    kind = $0; sub(/.*X error ignored: /, "", kind); sub(/ on resource.*/, "", kind)
    if (kind in last && ms - last[kind] < 1000) print; last[kind] = ms }')"
[ -z "$too_close" ] || { echo "lines of one kind less than a second apart:"; echo "$too_close"; exit 1; }
press Escape
wait_for 'sheet cancelled: Layer Properties'
kill -0 "$pid" 2>/dev/null || { echo "the editor ended"; cat "$work/log"; exit 1; }
echo "the editor stayed up through $(grep -c 'X error ignored' "$work/log") X errors"
