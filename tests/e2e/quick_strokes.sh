#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens a flat 320 × 200 PNG at 100 %
# and paints two zig-zags with the Paintbrush faster than the window draws its
# frames: one whose press, 40 moves and release reach the window in a single
# burst, one whose 40 moves come 8 ms apart. Every point the pointer visited
# shows painted on screen: not a dot at the release point, not a line cut
# across the corners. With $QUICK_STROKES_SHOT set, the screenshot is kept there.
set -euo pipefail

images="$(mktemp -d)"
convert -size 320x200 xc:'#F2C94C' "PNG32:$images/flat.png"
launch_image="$images/flat.png"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'
# The canvas's part of the screen: the Layers section shows the image too.
find_on_screen '#F2C94C' 320x200 900x700+84+94
ix=$x
iy=$y

# A zig-zag of eight legs across the image between the rows $1 and $2 (image
# pixels); its corners as "x y" lines.
corners() {
  for i in $(seq 0 8); do
    echo "$((20 + i * 35)) $(((i % 2) ? $2 : $1))"
  done
}
# The points the pointer visits along the zig-zag between the rows $1 and $2
# (image pixels) in $3 steps a leg, its start first, as "x y" lines.
visited() {
  local px="" py="" steps=$3
  while read -r cx cy; do
    if [ -z "$px" ]; then
      echo "$cx $cy"
    else
      for s in $(seq 1 "$steps"); do echo "$((px + (cx - px) * s / steps)) $((py + (cy - py) * s / steps))"; done
    fi
    px=$cx
    py=$cy
  done < <(corners "$1" "$2")
}
# The xdotool words that move the pointer along the zig-zag in $3 steps a
# leg, each move followed by the words in $4 (none for a burst).
moves_along() {
  visited "$1" "$2" "$3" | tail -n +2 | while read -r x y; do
    echo "mousemove --window $window $((ix + x)) $((iy + y)) ${4:-}"
  done
}

strokes=0
# Paints the zig-zag between the rows $1 and $2 with $3 moves a leg, $4 after each.
zig_zag() {
  strokes=$((strokes + 1))
  xdotool mousemove --window "$window" $((ix + 20)) $((iy + $1)) sleep 0.3
  # shellcheck disable=SC2046 # the words are meant to split
  xdotool mousedown 1 $(moves_along "$1" "$2" "$3" "${4:-}") mouseup 1
  wait_count 'Paintbrush up at' "$strokes"
}

# 8 legs of 5 moves: a press, 40 moves and the release in one burst.
zig_zag 15 85 5
# The same 40 moves, 8 ms apart.
zig_zag 115 185 5 "sleep 0.008"
# The pointer leaves the image, so no brush outline lies over it.
xdotool mousemove --window "$window" $((ix + 160)) $((iy + 260)) sleep 0.3
wait_canvas_after 'Paintbrush up at'
import -window root "$work/shot.png"
[ -z "${QUICK_STROKES_SHOT:-}" ] || cp "$work/shot.png" "$QUICK_STROKES_SHOT"
convert "$work/shot.png" -crop "320x200+$ix+$iy" +repage -colorspace gray "$work/image.png"

# A point is painted when the darkest pixel within one pixel of it is dark:
# the stroke is black, the image a light yellow.
missed=()
for rows in "15 85" "115 185"; do
  while read -r px py; do
    darkest="$(convert "$work/image.png" -crop "3x3+$((px - 1))+$((py - 1))" -format '%[fx:int(255*minima)]' info:)"
    [ "$darkest" -lt 100 ] || missed+=("($px, $py): $darkest")
  done < <(visited $rows 5)
done
if [ ${#missed[@]} -gt 0 ]; then
  echo "the zig-zags are not painted at ${#missed[@]} of the 82 points the pointer visited (image pixel: darkest grey):"
  printf '  %s\n' "${missed[@]}"
  grep -E 'press Primary|Paintbrush (down|up)' "$work/log"
  exit 1
fi
