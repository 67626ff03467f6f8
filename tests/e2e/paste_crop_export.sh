#!/usr/bin/env bash
# In an X server of its own (own_display.sh): puts a PNG on the X clipboard,
# pastes it into a new image (Ctrl+Alt+V), drags a rectangle selection over it,
# crops to the selection (Ctrl+Shift+X) and saves the result with Save As…
# (Ctrl+Shift+S) twice: once as WebP, once under a JPEG XL name. The WebP is
# decoded by libwebp's own dwebp and must hold exactly the clipboard image's
# pixels under the dragged rectangle. JPEG XL is a format the editor reads but
# does not write, so the save panel's answer "crop.jxl" must not produce a file
# of that name; the image goes to the suggested format's extension instead.
set -euo pipefail

command -v xclip >/dev/null && command -v dwebp >/dev/null || exit 77

out="$(mktemp -d)"
# The save panel's two answers.
dialog_answers=("$out/crop.webp" "$out/crop.jxl")
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$out"' EXIT
xdotool windowfocus --sync "$window"

# Every pixel inside a magenta frame tells where it lies: red is its column,
# green its row. The frame, a colour found nowhere else on screen, shows where
# the image is.
convert -size 200x150 xc:black -channel R -fx 'i/255' -channel G -fx 'j/255' -channel B -fx '64/255' +channel \
  -shave 4x4 -bordercolor '#ff00ff' -border 4 "PNG32:$work/clip.png"
put_on_clipboard "$work/clip.png"

wait_for 'first frame drawn'
before="$(canvas_reports)"
xdotool key --window "$window" ctrl+alt+v
wait_for 'new image 200 × 150 from the clipboard'
wait_canvas "$before"

# The pasted image's box, in the left part of the window only: the layer's
# thumbnail in the inspector shows the colour too.
find_on_screen '#ff00ff' 200x150 960x820+0+0
pick_rectangle_select
# A drag of 120 × 90 points at 100 % from the image's pixel (30, 20), off its centre.
left=30
top=20
drag_selection $((x + left)) $((y + top)) 120 90
# The box runs from the press to the release pixel, whichever way the ends are counted.
[ "$width" -ge 119 ] && [ "$width" -le 121 ] && [ "$height" -ge 89 ] && [ "$height" -le 91 ] ||
  { echo "the selection is $width × $height, not about 120 × 90"; cat "$work/log"; exit 1; }

xdotool key --window "$window" ctrl+shift+x
wait_for 'execute Image(CropToSelection)'

# Saves with Save As… and waits for the file the editor is expected to write.
save_as() {
  xdotool key --window "$window" ctrl+shift+s
  wait_for_file "$1"
}
save_as "$out/crop.webp"
# The title follows the saved file; the second Save As suggests its format.
timeout $((10 * wait_scale)) xdotool search --sync --name 'crop.webp' >/dev/null
save_as "$out/crop.jxl.webp"
[ ! -e "$out/crop.jxl" ] || { echo "a file named crop.jxl was written, but JPEG XL is not a format the editor writes"
  head -c 16 "$out/crop.jxl" | od -c; exit 1; }

# Both files are lossless WebP, decoded by libwebp's own program, and hold the
# clipboard's pixels under the selection.
for file in crop.webp crop.jxl.webp; do
  magic="$(head -c 4 "$out/$file") $(head -c 16 "$out/$file" | tail -c 8)"
  [ "$magic" = "RIFF WEBPVP8L" ] || { echo "$file is not a lossless WebP file: it starts with $magic"; exit 1; }
  dwebp -quiet "$out/$file" -pam -o "$work/decoded.pam" || { echo "dwebp cannot decode $file"; exit 1; }
  decoded="$(identify -format '%wx%h' "$work/decoded.pam")"
  [ "$decoded" = "${width}x${height}" ] ||
    { echo "$file is $decoded, but the selection was $width × $height"; exit 1; }
  # The first pixel names the column and row of the image it came from.
  read -r x0 y0 <<<"$(convert "$work/decoded.pam" -format '%[fx:round(255*p{0,0}.r)] %[fx:round(255*p{0,0}.g)]' info:)"
  [ $((x0 - left)) -ge -1 ] && [ $((x0 - left)) -le 1 ] && [ $((y0 - top)) -ge -1 ] && [ $((y0 - top)) -le 1 ] ||
    { echo "$file starts at the image's pixel ($x0, $y0), not at the selection's ($left, $top)"; exit 1; }
  convert "$work/clip.png" -crop "${width}x${height}+${x0}+${y0}" +repage "PNG32:$work/expected.png"
  differ="$(compare -metric AE "$work/decoded.pam" "$work/expected.png" null: 2>&1 || true)"
  [ "$differ" = 0 ] || { echo "$differ pixels of $file differ from the clipboard image's region" \
    "${width}x${height}+${x0}+${y0}"; exit 1; }
done
echo "pasted, cropped to $width × $height at ($x0, $y0) and saved twice as lossless WebP"
quit_editor
