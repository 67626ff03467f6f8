#!/usr/bin/env bash
# Inside the test's own X server: while the launch image is open,
# another user replaces its file with a link to a file of theirs to be
# overwritten. Ctrl+S asks, saying the name is now a link; Replace puts the
# picture at the name in place of the link, and the file the link led to
# stays byte for byte.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'
question='“launch.png” is now a link to another file.'
printf 'export KEEP=me\n' >"$work/bashrc"
cp "$work/bashrc" "$work/bashrc-kept"
rm "$work/launch.png"
ln -s "$work/bashrc" "$work/launch.png"

xdotool key --window "$window" ctrl+s
wait_for "dialog shown: $question"
# From the first button (Save As…) to the second (Replace), and press it.
xdotool key --window "$window" Right
sleep 0.5
xdotool key --window "$window" space
wait_for "dialog closed: $question"
for _ in $(seq $((100 * wait_scale))); do
  [ -L "$work/launch.png" ] || break
  sleep 0.1
done
[ ! -L "$work/launch.png" ] || { echo "the link is still at the name"; cat "$work/log"; exit 1; }
cmp -s "$work/bashrc" "$work/bashrc-kept" || { echo "the save wrote through the planted link"; exit 1; }
[ "$(identify -format '%m %wx%h' "$work/launch.png")" = "PNG 64x48" ] || {
  echo "the name holds no 64x48 PNG"
  exit 1
}
