#!/usr/bin/env bash
# Help › About Brelva: the open-source licences unfold, and the wheel, at
# the pace of a hand, brings the last notices, those of the icon and emoji
# fonts, into view and reads them to their last line; dragging the scroll
# thumb down the list leaves the editor running.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

# Twenty notches a second over the list, until the list's end comes into
# view with the text $1 as its last line.
wheel_to_end() {
  local before
  before="$(grep -c "notices are shown to their end: $1" "$work/log" || true)"
  for _ in $(seq 8); do
    xdotool mousemove --window "$window" 640 290 sleep 0.2 click --repeat 10 --delay 50 --window "$window" 5
    [ "$(grep -c "notices are shown to their end: $1" "$work/log")" -gt "$before" ] && return 0
  done
  echo "the wheel never brought the end of the notices: $1"; cat "$work/log"; exit 1
}

# Help is the menu bar's last title; About Brelva its second entry.
open_menu 466 12 Help
click 494 67
wait_for 'execute Window(About)'
sleep 0.5
# The licences start folded; a click on their header unfolds the list of notices.
click 640 180
sleep 0.5
[ -n "${shots:-}" ] && import -window root "$shots/about-licences.png"

# Every notice folded, its headings end with the two fonts fetched outside Debian.
wheel_to_end '@expo-google-fonts/noto-emoji (npm), the emoji font'
# The icon font's notice, second to last, unfolds and is read through; the
# emoji font's heading ends the list again, and unfolds in turn.
click 560 341
wheel_to_end '@expo-google-fonts/noto-emoji (npm), the emoji font'
click 560 364
wheel_to_end 'OTHER DEALINGS IN THE FONT SOFTWARE.'
sleep 0.5
[ -n "${shots:-}" ] && import -window root "$shots/about-licences-end.png"

# The scroll thumb, at the list's bottom, dragged up through the list and
# down again: once this drew every glyph above the view and aborted.
xdotool mousemove --window "$window" 823 367 sleep 0.2 mousedown 1 sleep 0.1
for y in 340 300 260 220 200 240 280; do
  xdotool mousemove --window "$window" 823 "$y" sleep 0.1
done
xdotool mouseup 1 sleep 0.5
kill -0 "$pid" 2>/dev/null || { echo "the editor ended while the scroll thumb was dragged"; cat "$work/log"; exit 1; }
[ -n "${shots:-}" ] && import -window root "$shots/about-licences-dragged.png"
press Escape
sleep 0.5
quit_editor
