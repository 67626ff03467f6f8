#!/usr/bin/env bash
# In an X server of its own (own_display.sh): Select All on a 6000 × 4000
# picture, Ctrl+C, and Ctrl+D 50 ms later. The copy takes the pixels and
# leaves making the clipboard's PNG to a worker: the key is answered within
# 200 ms of being sent, as the log's own times show, not seconds later. The
# clipboard then serves the whole picture as a PNG to another program.
set -euo pipefail

command -v xclip >/dev/null && command -v convert >/dev/null || exit 77
picture="$(mktemp -d)"
convert -size 6000x4000 gradient:red-blue "PNG32:$picture/large.png"
launch_image="$picture/large.png"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$picture"' EXIT
xdotool windowfocus --sync "$window"

press ctrl+a
wait_for 'execute Edit(SelectAll)'
xdotool keydown --window "$window" ctrl+c sleep 0.02 keyup --window "$window" ctrl+c sleep 0.03 \
  keydown --window "$window" ctrl+d sleep 0.05 keyup --window "$window" ctrl+d
wait_for 'execute Edit(Deselect)'
# Asked for at once, before the PNG is made.
offered_before="$(grep -c 'clipboard picture offered' "$work/log" || true)"
timeout $((60 * wait_scale)) xclip -selection clipboard -t image/png -o >"$picture/early.png" &
early=$!

# Milliseconds of the day at which the first line holding $1 was logged.
logged_at() {
  grep -m 1 -F -- "$1" "$work/log" | awk '{ split($2, t, /[:.\]]/); print ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4] }'
}
copied="$(logged_at 'execute Edit(Copy)')"
answered="$(logged_at 'execute Edit(Deselect)')"
# The key went 50 ms after the copy.
took=$((answered - copied - 50))
echo "the key after Ctrl+C was answered $took ms after it was sent"
[ "$took" -le 200 ] || { echo "the copy held the interface: $took ms"; cat "$work/log"; exit 1; }

# The request made before the PNG was ready is answered once it is: the whole picture.
[ "$offered_before" -eq 0 ] || echo "note: the PNG was ready before the request went out"
wait "$early" || { echo "the early request got no picture"; cat "$work/log"; exit 1; }
size="$(identify -format '%wx%h' "$picture/early.png")"
[ "$size" = "6000x4000" ] || { echo "the early request got $size"; exit 1; }
wait_for 'clipboard picture offered'
# Afterwards the clipboard serves it too.
size="$(timeout $((10 * wait_scale)) xclip -selection clipboard -t image/png -o | identify -format '%wx%h' -)"
[ "$size" = "6000x4000" ] || { echo "the clipboard serves $size"; exit 1; }
echo "the clipboard serves the 6000 × 4000 picture, offered $(($(logged_at 'clipboard picture offered') - copied)) ms after the copy"
