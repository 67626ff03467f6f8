#!/usr/bin/env bash
# In an X server of its own (own_display.sh): Escape closes the innermost thing
# open. In Layer Properties (F4) a typed name stays when Escape closes the
# open Mode list, and OK then keeps it; in New Image (Ctrl+N) a typed width
# stays when Escape closes the Preset list; a typed width that Escape puts
# back leaves the sheet open for the next Escape, which cancels it.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

shot() {
  import -window root "$work/$1.png"
  [ -z "${shots:-}" ] || cp "$work/$1.png" "$shots/$1.png"
}
never_logged() { ! grep -q "$1" "$work/log" || { echo "$2"; cat "$work/log"; exit 1; }; }
# The Layers section's row of the one layer, with its name.
layer_row() { convert "$work/$1.png" -crop 150x24+1090+624 +repage "$work/$1-row.png"; }
# Opens a list of the sheet with a click at ($1, $2), Escape closes it, and the sheet $3 stays.
escape_on_list() {
  local lists
  lists="$(grep -c 'list shown' "$work/log" || true)"
  click "$1" "$2"
  wait_count 'list shown' $((lists + 1))
  shot "$4-list"
  press Escape
  wait_count 'list closed' $((lists + 1))
  wait_count 'Escape closed the list' $((lists + 1))
  shot "$4-list-closed"
  never_logged "sheet cancelled: $3" "Escape on the list cancelled $3"
}

shot before
press F4
wait_for 'sheet shown: Layer Properties'
# The name field has the keyboard, its text selected.
xdotool type --window "$window" --delay 60 'Renamed'
escape_on_list 640 250 'Layer Properties' properties
press Return
wait_for 'sheet confirmed: Layer Properties'
wait_thumbnails_after 'sheet confirmed: Layer Properties'
shot renamed
layer_row before
layer_row renamed
[ "$(compare -metric AE "$work/before-row.png" "$work/renamed-row.png" null: 2>&1 || true)" != 0 ] ||
  { echo "the layer's name did not change"; exit 1; }

xdotool key --window "$window" ctrl+n
wait_for 'sheet shown: New Image'
# The width field has the keyboard, its text selected.
xdotool type --window "$window" --delay 60 '1234'
escape_on_list 640 126 'New Image' new_image
press Return
wait_for 'sheet confirmed: New Image'
timeout $((10 * wait_scale)) xdotool search --sync --name '^Untitled' >/dev/null || { echo "no new image"; cat "$work/log"; exit 1; }

# Escape in a typed field puts its old text back and no more; the next Escape cancels.
xdotool key --window "$window" ctrl+n
wait_count 'sheet shown: New Image' 2
xdotool type --window "$window" --delay 60 '999'
shot new_image-typed
press Escape
wait_for 'Escape put back the typed field'
shot new_image-put-back
never_logged 'sheet cancelled: New Image' "Escape in the typed width cancelled New Image"
press Escape
wait_for 'sheet cancelled: New Image'
