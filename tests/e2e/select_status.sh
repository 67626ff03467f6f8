#!/usr/bin/env bash
# In an X server of its own (own_display.sh): picks Rectangle Select in the tools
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

# The image's square, in the left part of the window only: the layer's
# thumbnail in the inspector shows the colour too.
find_on_screen '#123456' 200x150 960x820+0+0
pick_rectangle_select
# A drag of 120 × 90 points at 100 %.
drag_selection $((x + 20)) $((y + 30)) 120 90
# The box runs from the press to the release pixel, whichever way the ends are counted.
[ "$width" -ge 119 ] && [ "$width" -le 121 ] && [ "$height" -ge 89 ] && [ "$height" -le 91 ] ||
  { echo "the status bar shows the selection as $width × $height, not about 120 × 90"; exit 1; }
