#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens a flat-coloured PNG, chooses
# Effects > Blurs > Gaussian Blur…, and reads the screen while the sheet is
# open: the image and the canvas around it keep their colours (the sheet's
# backdrop dims only the panels), Ctrl+wheel over the sheet leaves the view
# alone, and Ctrl+wheel over the canvas beside the sheet zooms the image.
set -euo pipefail

images="$(mktemp -d)"
# One flat colour: the blur leaves its inside as it is.
convert -size 256x256 xc:'#3C78B4' "PNG32:$images/image.png"
launch_image="$images/image.png"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"

pixel() { convert "$work/$1.png" -format "%[pixel:p{$2,$3}]" info:; }
# The width of the image's colour within the canvas left of the sheet.
image_width() {
  import -window root "$work/$1.png"
  box_field "$(box_of '#3C78B4' 900x700+0+90 "$work/$1.png")" 1
}
ctrl_wheel_at() {
  xdotool mousemove --window "$window" "$1" "$2" sleep 0.3
  xdotool keydown --window "$window" ctrl sleep 0.2 click 4 sleep 0.2 keyup --window "$window" ctrl sleep 0.5
}

wait_for 'first frame drawn'
find_on_screen '#3C78B4' 256x256 900x700+0+90
centre_x=$((x + 128)) centre_y=$((y + 128))
# The canvas surround left of the image, and the tools panel under its buttons.
surround_x=$((x - 40)) panel_x=40 below_y=$((y + 240))
import -window root "$work/before.png"

open_gaussian_blur
wait_for 'sheet shown: Gaussian Blur'
import -window root "$work/sheet.png"
for point in "$centre_x $centre_y" "$surround_x $below_y"; do
  read -r px py <<<"$point"
  [ "$(pixel sheet "$px" "$py")" = "$(pixel before "$px" "$py")" ] ||
    { echo "the canvas at $px,$py is dimmed under the effect sheet: $(pixel sheet "$px" "$py")"; exit 1; }
done
[ "$(pixel sheet $panel_x "$below_y")" != "$(pixel before $panel_x "$below_y")" ] ||
  { echo "the tools panel is not dimmed under the effect sheet"; exit 1; }

# The sheet hangs at the top right over the canvas's right end: Ctrl+wheel
# there is the sheet's, not the canvas's.
ctrl_wheel_at 960 100
[ "$(image_width over-sheet)" = 256 ] || { echo "Ctrl+wheel over the sheet zoomed the image"; exit 1; }

before="$(canvas_reports)"
ctrl_wheel_at "$centre_x" "$centre_y"
wait_canvas "$before"
width="$(image_width zoomed)"
# One notch zooms by 1.2: 256 points become about 307.
[ "$width" -ge 300 ] && [ "$width" -le 312 ] || { echo "Ctrl+wheel beside the sheet left the image $width wide"; exit 1; }
grep -q 'effect recorded' "$work/log" && { echo "the sheet was confirmed"; exit 1; }

press Escape
sleep 0.5
quit_editor
