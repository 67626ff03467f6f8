#!/usr/bin/env bash
# In an X server of its own (own_display.sh): starts the editor without an image,
# takes a screenshot of the screen and checks that the empty image area shows
# the theme's panel colour and that the menu bar band holds drawn text; then
# quits and expects the persisted records to have been written.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" info empty
command -v import >/dev/null || exit 77

for _ in $(seq $((100 * wait_scale))); do
  grep -q 'first frame drawn' "$work/log" && break
  sleep 0.1
done
# A few frames settle hover and layout after the first one.
sleep 1
import -window root "$work/shot.png"

pixel() { convert "$work/shot.png" -format "%[pixel:p{$1,$2}]" info:; }
# The panel fill, #1E1E20, in the empty image area: away from its centre,
# where the start screen draws, and from the bars and side panels at its edges.
for point in "200 300" "200 650" "760 650"; do
  colour="$(pixel $point)"
  case "$colour" in
    "srgb(30,30,32)" | "#1E1E20" | "#1E1E20FF") ;;
    *) echo "expected the panel colour at $point, found $colour"; exit 1 ;;
  esac
done
# The menu bar band: mostly the bar colour, with light glyph pixels in it.
light="$(convert "$work/shot.png" -crop 1280x16+0+2 +repage -colorspace Gray -threshold 50% \
         -format '%[fx:round(mean*w*h)]' info:)"
if [ "$light" -lt 40 ]; then
  echo "the menu bar shows no text ($light light pixels)"; exit 1
fi

quit_editor
wait "$pid"
for key in brelva.settings brelva.brushes brelva.brush-tags brelva.plugins; do
  [ -s "$work/config/brelva/$key" ] || { echo "$key was not saved at quit"; cat "$work/log"; exit 1; }
done
