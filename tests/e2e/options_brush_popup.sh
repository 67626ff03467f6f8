#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens a white 400 × 300 image (shown
# at 100 %), opens the Paintbrush's brush button in the tool options bar, sees
# its preset grid with the current preset marked, closes it with Escape, opens
# it again and picks "Hard Round" (12 px), then paints a horizontal stroke and
# measures its height on screen: it is the picked preset's size.
set -euo pipefail

images="$(mktemp -d)"
convert -size 400x300 xc:white "PNG32:$images/image.png"
launch_image="$images/image.png"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"

shot() { import -window root "$work/shot.png"; }
# Below the bar, right of the tools panel: where the popup opens.
popup_region=400x420+95+85
# The box of the marked cell's accent outline in the popup region; "0x0…" when none.
marked() { box_of '#0A84FF' "$popup_region" "$work/shot.png"; }
# The log says the popup closed in the frame that left it out; the screen shows
# that frame once it is swapped, so look until the mark is gone (or 5 s pass).
popup_gone() {
  for _ in $(seq 1 50); do
    shot
    [ "$(box_field "$(marked)" 1)" -eq 0 ] && return 0
    sleep 0.1
  done
  return 1
}

wait_for 'first frame drawn'
find_on_screen '#FFFFFF' 400x300 900x700+84+94
ix=$x
iy=$y

# The brush button sits after the tool's name, 150 × 24 points in the 32-point bar.
button_x=190
button_y=77
click "$button_x" "$button_y"
wait_count 'popup shown' 1
for _ in $(seq 1 50); do
  shot
  cell="$(marked)"
  cw="$(box_field "$cell" 1)"
  [ "$cw" -gt 40 ] && break
  sleep 0.1
done
[ "$cw" -gt 40 ] || { echo "no preset grid with a marked cell under the brush button: $cell"; exit 1; }

press Escape
wait_count 'popup closed' 1
popup_gone || { echo "Escape left the brush presets popup open"; exit 1; }

# "Hard Round" is the second cell of the first row.
click "$button_x" "$button_y"
wait_count 'popup shown' 2
cx=$((95 + $(box_field "$cell" 3)))
cy=$((85 + $(box_field "$cell" 4)))
click $((cx + cw + 4 + cw / 2)) $((cy + 20))
wait_count 'popup closed' 2
popup_gone || { echo "a pick left the brush presets popup open"; exit 1; }

xdotool mousemove --window "$window" $((ix + 60)) $((iy + 150)) sleep 0.2 mousedown 1 sleep 0.2
for step in $(seq 1 14); do
  xdotool mousemove --window "$window" $((ix + 60 + step * 20)) $((iy + 150)) sleep 0.05
done
xdotool sleep 0.2 mouseup 1 sleep 0.5
shot
height="$(convert "$work/shot.png" -crop "1x300+$((ix + 200))+$iy" +repage -colorspace gray -threshold 50% -negate \
  -format '%[fx:int(mean*h+0.5)]' info:)"
[ "$height" -ge 11 ] && [ "$height" -le 13 ] || { echo "the stroke is $height px high, not 12"; exit 1; }
