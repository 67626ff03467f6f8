#!/usr/bin/env bash
# In an X server of its own (own_display.sh): opens the Plugin Gallery from the
# Effects menu, starts a new plugin from the Brightness / Contrast template,
# edits it in the source editor into a fixed brightening without parameters
# (so that the Adjustments menu applies it at once), saves it, closes the
# gallery, chooses the plugin from the Adjustments menu and sees the image on
# the canvas change. The plugin runs on the machine's GPU or its software one;
# without either the test is skipped.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"

shot() { import -window root "$work/$1.png"; }
# The 64 × 48 launch image in the middle of the canvas.
image() { convert "$work/$1.png" -crop 64x48+509+420 +repage "$work/$1-image.png"; }

wait_for 'first frame drawn'
shot before
image before

# Effects ▸ Plugin Gallery…, then New Plugin… and Use on the first template card.
open_menu 352 12 Effects
click 380 240
wait_for 'plugin gallery page: list'
click 738 152
wait_for 'plugin gallery page: templates'
click 1033 233
wait_for 'plugin gallery page: editing effect.wgsl'

# effect.wgsl (the tab the editor opens on): lines 12 and 13 read the two
# parameters; a fixed brightening replaces them.
click 600 368
wait_for 'plugin editor: typing in effect.wgsl'
press ctrl+Home
for _ in $(seq 11); do press Down; done
press End
press shift+Home
xdotool type --window "$window" --delay 30 '    let brightness = 80;'
press Down
press End
press shift+Home
xdotool type --window "$window" --delay 30 '    let contrast = 0;'

# effect.toml: everything from the empty line before the first [[param]] goes.
click 248 184
wait_for 'plugin gallery page: editing effect.toml'
click 600 368
wait_for 'plugin editor: typing in effect.toml'
press ctrl+Home
for _ in $(seq 8); do press Down; done
press shift+ctrl+End
press BackSpace

click 1037 652
wait_for 'plugin gallery: Saved sample.vendor.my-effect.'
press Escape
wait_for 'sheet closed: Plugin Gallery'

# Adjustments ▸ My Effect, the item after the built-in ones.
open_menu 278 12 Adjustments
click 270 251
wait_for 'execute Effect(Plugin'
# While the render runs its sheet dims the canvas: compare only once the
# result is recorded and the sheet has gone.
for _ in $(seq $((150 * wait_scale))); do
  grep -q 'effect recorded\|no GPU for plugins' "$work/log" && break
  sleep 0.2
done
sleep 0.5
for _ in $(seq $((50 * wait_scale))); do
  sleep 0.2
  shot after
  image after
  changed="$(compare -metric AE "$work/before-image.png" "$work/after-image.png" null: 2>&1 || true)"
  [ "$changed" != "0" ] && break
done
if [ "$changed" = "0" ] && grep -q 'no GPU for plugins' "$work/log"; then
  echo "no GPU for plugins here"; exit 77
fi
[ "$changed" != "0" ] || { echo "the canvas did not change"; cat "$work/log"; exit 1; }
# Brighter everywhere: the image's mean rose.
before="$(convert "$work/before-image.png" -format '%[fx:int(1000*mean)]' info:)"
after="$(convert "$work/after-image.png" -format '%[fx:int(1000*mean)]' info:)"
[ "$after" -gt "$before" ] || { echo "the image did not get brighter: $before → $after"; exit 1; }
