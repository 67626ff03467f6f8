#!/usr/bin/env bash
# Inside the X server that xvfb-run made: opens an opaque 256 × 256 PNG,
# erases a stroke across it with the Eraser and saves with Ctrl+S. The saved
# file has the stroke transparent, and no colour under any pixel of alpha 0:
# what was erased cannot be read back from it.
set -euo pipefail

images="$(mktemp -d)"
convert -size 256x256 gradient:navy-orange "PNG24:$images/image.png"
launch_image="$images/image.png"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'
cp "$work/launch.png" "$images/before.png"

press e
wait_for 'execute Tool(Select(Eraser))'

# The image's top row is the only navy on screen; the stroke runs across the
# middle of the picture.
find_on_screen '#000080' 256x1
before="$(canvas_reports)"
xdotool mousemove --window "$window" $((x + 30)) $((y + 128)) sleep 0.2 mousedown 1 sleep 0.2
for step in $(seq 1 10); do
  xdotool mousemove --window "$window" $((x + 30 + step * 20)) $((y + 128)) sleep 0.05
done
xdotool sleep 0.2 mouseup 1
wait_for 'Eraser up at'
wait_canvas "$before"

xdotool key --window "$window" ctrl+s
wait_for 'execute File(Save)'
# The file is replaced by a rename, so once it differs it is whole.
for _ in $(seq $((100 * wait_scale))); do
  cmp -s "$work/launch.png" "$images/before.png" || break
  sleep 0.1
done
cmp -s "$work/launch.png" "$images/before.png" && { echo "Ctrl+S did not save the erased picture"; cat "$work/log"; exit 1; }

# Each pixel as #RRGGBBAA: how many have alpha 0, and how many of those keep a colour.
read -r transparent coloured < <(convert "$work/launch.png" -depth 8 txt:- |
  awk 'NR > 1 && $3 ~ /00$/ { t++; if ($3 != "#00000000") c++ } END { print t + 0, c + 0 }')
[ "$transparent" -gt 100 ] || { echo "the saved file has $transparent transparent pixels, not the erased stroke"; exit 1; }
[ "$coloured" = 0 ] || { echo "$coloured of the $transparent erased pixels keep their colour in the file"; exit 1; }
quit_editor
