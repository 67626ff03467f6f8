#!/usr/bin/env bash
# In an X server of its own (own_display.sh): another program owns the clipboard
# and never answers. Ctrl+V in Layer Properties' name field waits for it
# beside the frames: Escape closes the sheet while the paste waits, and the
# paste ends within its bound and says so; an image pasted on the canvas
# waits beside the frames too. Once that program has quit, pasting works again.
set -euo pipefail

client="$2"
command -v xclip >/dev/null || exit 77
source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

"$client" mute-owner >"$work/owner" &
owner=$!
trap 'kill "$pid" "$owner" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do
  grep -q owning "$work/owner" && break
  sleep 0.1
done
grep -q owning "$work/owner" || { echo "the mute owner never owned the clipboard"; exit 1; }

press F4
wait_for 'sheet shown: Layer Properties'
xdotool key --window "$window" ctrl+v
press Escape
wait_for 'sheet cancelled: Layer Properties'
wait_for 'the program holding the clipboard did not answer'
# The sheet closed while the paste still waited: the frames went on.
awk '/sheet cancelled: Layer Properties/ { closed = 1 } /did not answer/ { exit !closed }' "$work/log" ||
  { echo "the sheet closed only after the paste ended"; cat "$work/log"; exit 1; }

# An image pasted on the canvas waits the same way: Layer Properties opens meanwhile.
xdotool key --window "$window" ctrl+v
press F4
wait_count 'sheet shown: Layer Properties' 2
wait_count 'the program holding the clipboard did not answer' 2
awk '/sheet shown: Layer Properties/ { ++shown } /did not answer/ { ++told; if (told == 2) exit !(shown == 2) }' "$work/log" ||
  { echo "the sheet opened only after the image paste ended"; cat "$work/log"; exit 1; }
press Escape
wait_count 'sheet cancelled: Layer Properties' 2

kill "$owner"
wait "$owner" 2>/dev/null || true
printf 'Renamed' | xclip -selection clipboard -i
press F4
wait_count 'sheet shown: Layer Properties' 3
xdotool key --window "$window" ctrl+v
wait_for 'pasted 7 bytes'
press Return
wait_for 'sheet confirmed: Layer Properties'
echo "a mute clipboard owner cost one notice, and pasting works once it is gone"
