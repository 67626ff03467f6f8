#!/usr/bin/env bash
# In an X server of its own (own_display.sh): edits the launch image, and another
# program puts its own version in the file's place (written beside it and
# moved over it, as editors save). Ctrl+S must not overwrite it unasked: the
# question is drawn in the window, and Cancel (Escape) leaves their file byte
# for byte; asked again, Replace writes the image there. With a folder as $2
# the screenshot of the question is kept there.
set -euo pipefail

keep="${2:-}"
source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"
question='“launch.png” was changed by another program.'

wait_for 'first frame drawn'
xdotool key --window "$window" ctrl+a
wait_for 'execute Edit(SelectAll)'

convert -size 64x48 xc:'#20A040' "PNG32:$work/theirs.png"
cp "$work/theirs.png" "$work/theirs-kept.png"
mv "$work/theirs.png" "$work/launch.png"

xdotool key --window "$window" ctrl+s
wait_for "dialog shown: $question"
import -window root "$work/question.png"
[ -z "$keep" ] || cp "$work/question.png" "$keep/save_changed_underneath.png"
press Escape
wait_for "dialog closed: $question"
# Cancelled: no save starts. Asking again shows the file still theirs, so the
# check cannot pass before a save that Cancel started would have written.
xdotool key --window "$window" ctrl+s
wait_count "dialog shown: $question" 2
cmp -s "$work/launch.png" "$work/theirs-kept.png" || { echo "Cancel still wrote over their file"; exit 1; }

# From the first button (Save As…) to the second (Replace), and press it.
xdotool key --window "$window" Right
sleep 0.5
xdotool key --window "$window" space
wait_count "dialog closed: $question" 2
for _ in $(seq 100); do
  cmp -s "$work/launch.png" "$work/theirs-kept.png" || break
  sleep 0.1
done
cmp -s "$work/launch.png" "$work/theirs-kept.png" && { echo "Replace did not write the image"; cat "$work/log"; exit 1; }
[ "$(identify -format '%wx%h' "$work/launch.png")" = 64x48 ] || { echo "the replaced file is no 64x48 image"; exit 1; }
