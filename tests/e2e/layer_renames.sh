#!/usr/bin/env bash
# In an X server of its own (own_display.sh): three layers renamed in a row,
# each with Layer Properties (F4), a name typed and Return, then saved as
# OpenRaster through File → Save As…: the file names the layers exactly as
# typed. Each sheet opens with its name field's whole text selected, whatever
# the sheet before left in it (the second rename used to go into the middle
# of the old name, where the first had left the caret).
set -euo pipefail

images="$(mktemp -d)"
dialog_answers=("$images/renamed.ora")
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT
xdotool windowfocus --sync "$window"
wait_for 'first frame drawn'

# Background, Layer 2 and Layer 3, the top one active.
for n in 1 2; do
  xdotool key --window "$window" ctrl+shift+n
  wait_count 'execute Layer(Add)' "$n"
done

renamed=0
rename() {
  press F4
  renamed=$((renamed + 1))
  wait_count 'sheet shown: Layer Properties' "$renamed"
  xdotool type --window "$window" --delay 60 "$1"
  press Return
  wait_count 'sheet confirmed: Layer Properties' "$renamed"
}
rename 'Alpha'
xdotool key --window "$window" alt+bracketleft
wait_count 'execute Layer(SelectBelow)' 1
rename 'Beta'
xdotool key --window "$window" alt+bracketleft
wait_count 'execute Layer(SelectBelow)' 2
rename 'Gamma'

xdotool key --window "$window" ctrl+shift+s
wait_for 'execute File(SaveAs)'
wait_for_file "$images/renamed.ora"
# Written whole once the title names the file without unsaved changes.
for _ in $(seq $((100 * wait_scale))); do
  [ "$(xdotool getwindowname "$window")" = 'renamed.ora — Brelva' ] && break
  sleep 0.1
done
[ "$(xdotool getwindowname "$window")" = 'renamed.ora — Brelva' ] ||
  { echo "the save did not finish: $(xdotool getwindowname "$window")"; cat "$work/log"; exit 1; }
# The stack lists the layers from the top down.
names="$(unzip -p "$images/renamed.ora" stack.xml | grep -o 'name="[^"]*"' | tac | tr '\n' ' ')"
[ "$names" = 'name="Gamma" name="Beta" name="Alpha" ' ] ||
  { echo "the layers were named $names, not Gamma, Beta and Alpha as typed"; exit 1; }
echo "three renames in a row: $names"
