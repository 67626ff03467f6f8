#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens an image named relative to one
# folder and quits; started again with no file from another folder, the start
# screen shows the image's card with its picture, and a click on the card
# opens the image.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug empty
wait_for 'first frame drawn'
quit_editor
wait "$pid" || true

# Started from other folders below.
brelva="$(realpath "$brelva")"
# A flat colour found nowhere else on screen; a linear filter keeps it inside.
colour='#12C48A'
mkdir -p "$work/first" "$work/second"
convert -size 64x48 "xc:$colour" "PNG32:$work/first/card.png"

(cd "$work/first" && exec env XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL=debug "$brelva" card.png 2>"$work/log") &
pid=$!
window="$(timeout $((20 * wait_scale)) xdotool search --sync --name 'card.png' | head -n 1)"
[ -n "$window" ] || { echo "card.png was not opened"; cat "$work/log"; exit 1; }
quit_editor
wait "$pid" || true

(cd "$work/second" && exec env XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL=debug "$brelva" 2>"$work/log") &
pid=$!
window="$(timeout $((20 * wait_scale)) xdotool search --sync --name 'Brelva' | head -n 1)"
[ -n "$window" ] || { echo "no window appeared the second time"; cat "$work/log"; exit 1; }
wait_for 'first frame drawn'

# 64 × 48 pixels fitted into the card's 120 × 78 box: 104 × 78, its edge
# rows blended with the box where they fall between pixels.
box=""
for _ in $(seq $((50 * wait_scale))); do
  import -window root "$work/screen.png"
  box="$(box_of "$colour" 1280x820+0+0 "$work/screen.png")"
  w="$(box_field "$box" 1)" h="$(box_field "$box" 2)"
  [ "$w" -ge 102 ] && [ "$w" -le 104 ] && [ "$h" -ge 74 ] && [ "$h" -le 78 ] && break
  box=""
  sleep 0.2
done
[ -n "$box" ] || { echo "the card shows no picture of card.png"; cat "$work/log"; exit 1; }

click $(($(box_field "$box" 3) + 52)) $(($(box_field "$box" 4) + 38))
timeout $((10 * wait_scale)) xdotool search --sync --name 'card.png' >/dev/null || { echo "the card did not open card.png"; cat "$work/log"; exit 1; }
if grep -q 'could not be opened' "$work/log"; then
  echo "the card's path was not found"; cat "$work/log"; exit 1
fi
