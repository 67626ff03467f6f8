#!/usr/bin/env bash
# In an X server of its own (own_display.sh): makes a new 400 × 300 image, types a
# text of Latin and Arabic letters with the Text tool, draws a rectangle as a
# vector layer, and saves the document as a native .brv file. The probe ($2)
# reads the file back: a background, a text layer holding exactly the typed
# text and a vector layer holding the rectangle. The editor is then started
# again on the file: the canvas must look as it did before saving, and the
# reopened document, saved once more, must list the same layers.
set -euo pipefail

# xkbcomp comes with the virtual X server's package; it gives the Arabic letters keys.
command -v xkbcomp >/dev/null || exit 77
probe="$2"
# What the keys below type: "Hello " and the Arabic letters in the keymap.
typed='Hello مرحبا'
files="$(mktemp -d)"
mkdir "$files/out"
# The save panel's answers: the first save, and the save after reopening.
dialog_answers=("$files/out/first.brv" "$files/out/second.brv")

source "$(dirname "$0")/editor.sh" "$1" debug empty
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$files"' EXIT

fail() { echo "$1"; cat "$work/log"; exit 1; }
# Points off the canvas, where no tool draws a hover outline.
rest_pointer() { xdotool mousemove --window "$window" 640 808 sleep 0.3; }
# shot <area> <file>: that part of the screen, 8 bits a channel.
shot() { import -window root -crop "$1" +repage -depth 8 "$2"; }
# Saves through File → Save As… (Ctrl+Shift+S) to the path; the title then
# names the file without the unsaved mark.
save_as() {
  xdotool key --window "$window" ctrl+shift+s
  wait_for_file "$1"
  timeout $((10 * wait_scale)) xdotool search --sync --name "^$(basename "$1") — " >/dev/null || fail "the title does not name $1"
}

wait_for 'first frame drawn'
# The Arabic letters get keys of their own, as a keyboard layout with them
# would have: xdotool would otherwise rebind one spare key for each letter, and
# an editor slow to read its events sees the key under a later letter's binding.
# The server forgets the keymap when its last client leaves: it is changed
# while the editor runs.
arabic=(Arabic_meem Arabic_ra Arabic_hah Arabic_beh Arabic_alef)
xkbcomp -xkb "$DISPLAY" "$files/keymap.xkb" 2>/dev/null
for i in "${!arabic[@]}"; do
  sed -i "s/^\( *key <FK1$((i + 3))> *{\).*/\1 [ ${arabic[i]} ] };/" "$files/keymap.xkb"
done
xkbcomp "$files/keymap.xkb" "$DISPLAY" 2>/dev/null
[ "$(xkbcomp -xkb "$DISPLAY" - 2>/dev/null | grep -c 'Arabic_')" = "${#arabic[@]}" ] ||
  fail "the Arabic letters could not be given keys"
# Without a launch file the window can be found before it can take the focus.
xdotool windowfocus --sync "$window"
xdotool key --window "$window" ctrl+n
wait_for 'execute File(New)'
# The width field has the keyboard focus, its text selected, when the sheet
# appears; Tab selects the height's.
wait_for 'sheet shown: New Image'
xdotool type --window "$window" --delay 100 '400'
xdotool key --window "$window" Tab
sleep 0.3
xdotool type --window "$window" --delay 100 '300'
sleep 0.3
press Return
timeout $((10 * wait_scale)) xdotool search --sync --name '^Untitled' >/dev/null || fail "no new image"

# The new image, white on the dark surround, at 100 %: exactly 400 × 300 on screen.
find_on_screen '#FFFFFF' 400x300 916x701+84+94
ix=$x
iy=$y
area="400x300+$ix+$iy"

# The Text tool (T); a click on the image starts a text there.
press t
wait_for 'execute Tool(Select(Text))'
click $((ix + 30)) $((iy + 40))
wait_for 'press Primary.*tool Text'
sleep 0.3
xdotool type --window "$window" --delay 120 'Hello '
xdotool key --window "$window" --delay 120 "${arabic[@]}"
sleep 0.5
# Picking the Rectangle in the tools panel ends the text edit.
click 23 422
wait_for 'execute Tool(Select(Rectangle))'
# "Create vector layer" in the tool's options: the rectangle becomes a layer of its own.
click 299 77
sleep 0.3
xdotool mousemove --window "$window" $((ix + 200)) $((iy + 150)) sleep 0.2 mousedown 1 sleep 0.2
for step in $(seq 1 8); do
  xdotool mousemove --window "$window" $((ix + 200 + step * 20)) $((iy + 150 + step * 14)) sleep 0.05
done
xdotool sleep 0.2 mouseup 1
for _ in $(seq $((100 * wait_scale))); do
  [ "$(grep -c 'release Primary' "$work/log")" = "2" ] && break
  sleep 0.1
done
[ "$(grep -c 'release Primary' "$work/log")" = "2" ] || fail "the rectangle's drag did not end on the canvas"
rest_pointer
# The image area once two screenshots in a row agree on it (PPM: no time stamps).
touch "$work/before.ppm"
for _ in $(seq 20); do
  shot "$area" "$work/now.ppm"
  cmp -s "$work/now.ppm" "$work/before.ppm" && break
  mv "$work/now.ppm" "$work/before.ppm"
  sleep 0.2
done

save_as "$files/out/first.brv"
"$probe" layers "$files/out/first.brv" >"$work/first.txt" || fail "the probe cannot read the saved file"
cat >"$work/expected.txt" <<EXPECTED
image 400x300
0 raster "Background" visible
1 text "$typed" visible text="$typed"
2 vector "Rectangle" visible rectangle 200,150 360,262 outline
EXPECTED
diff "$work/expected.txt" "$work/first.txt" >&2 || fail "the saved file does not hold the layers made (expected < > saved)"
quit_editor

# Again, with the saved file as the launch file and the same stored settings.
XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL=debug "$1" "$files/out/first.brv" 2>"$work/log" &
pid=$!
window="$(timeout $((20 * wait_scale)) xdotool search --sync --name '^first.brv — ' | head -n 1)"
[ -n "$window" ] || fail "the saved file did not open"
wait_for 'first frame drawn'
xdotool windowfocus --sync "$window"
rest_pointer
# The canvas shows what it showed before saving, pixel for pixel, once it has
# drawn the reopened picture: under load the file alone takes seconds to read.
wait_canvas
differ=unknown
deadline=$((SECONDS + 8))
while [ "$SECONDS" -lt "$deadline" ]; do
  shot "$area" "$work/after.ppm"
  differ="$(compare -metric AE "$work/after.ppm" "$work/before.ppm" null: 2>&1)" || true
  [ "$differ" = "0" ] && break
  sleep 0.2
done
[ "$differ" = "0" ] || fail "the reopened image looks different: $differ pixels differ"

# What the editor holds after reopening: saved again, the same layers.
save_as "$files/out/second.brv"
"$probe" layers "$files/out/second.brv" >"$work/second.txt" || fail "the probe cannot read the file saved again"
diff "$work/first.txt" "$work/second.txt" >&2 || fail "the reopened document has other layers (first < > again)"
quit_editor
echo "text and vector layers kept through .brv"
