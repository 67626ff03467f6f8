#!/usr/bin/env bash
# Inside the X server that xvfb-run made: picks Rectangle Select in the tools
# panel, drags a selection over the opened image and sees the status bar show
# the selection's size.
set -euo pipefail

images="$(mktemp -d)"
# One colour found nowhere else on screen.
convert -size 200x150 xc:'#123456' "PNG32:$images/image.png"
launch_image="$images/image.png"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

# The image's square on screen.
for _ in $(seq 50); do
  import -window root "$work/shot.png"
  # The left part of the window only: the layer's thumbnail in the inspector shows the colour too.
  box="$(convert "$work/shot.png" -crop 960x820+0+0 +repage -fill black +opaque '#123456' -fill white \
    -opaque '#123456' -format '%@' info:)"
  [ "${box%%+*}" = "200x150" ] && break
  sleep 0.2
done
[ "${box%%+*}" = "200x150" ] || { echo "image not found on screen: $box"; exit 1; }
offset="${box#*+}"
x="${offset%%+*}"
y="${offset#*+}"

# Rectangle Select is the first button of the tools panel, at its top left,
# under the menu bar, the toolbar row and the tool options bar.
selected=""
for row in $(seq 70 4 160); do
  xdotool mousemove --window "$window" 23 "$row" sleep 0.1 click 1 sleep 0.2
  if grep -q 'execute Tool(Select(RectangleSelect))' "$work/log"; then
    selected=yes
    break
  fi
done
[ -n "$selected" ] || { echo "the Rectangle Select button was not found"; cat "$work/log"; exit 1; }
sleep 0.3

# A drag of 120 × 90 points at 100 %.
xdotool mousemove --window "$window" $((x + 20)) $((y + 30)) sleep 0.2 mousedown 1 sleep 0.1
for step in $(seq 1 6); do
  xdotool mousemove --window "$window" $((x + 20 + step * 20)) $((y + 30 + step * 15)) sleep 0.05
done
xdotool sleep 0.2 mouseup 1 sleep 0.3
xdotool mousemove --window "$window" $((x + 150)) $((y + 140))
wait_for 'selection size'
size="$(grep -o 'selection size [0-9]* × [0-9]*' "$work/log" | tail -n 1)"
read -r _ _ width _ height <<<"$size"
# The box runs from the press to the release pixel, whichever way the ends are counted.
[ "$width" -ge 119 ] && [ "$width" -le 121 ] && [ "$height" -ge 89 ] && [ "$height" -le 91 ] ||
  { echo "the status bar shows the selection as $width × $height, not about 120 × 90"; exit 1; }
