#!/usr/bin/env bash
# Inside the X server that xvfb-run made: puts a PNG on the X clipboard,
# pastes it into a new image (Ctrl+Alt+V), drags a rectangle selection over it,
# crops to the selection (Ctrl+Shift+X) and saves the result with Save As…
# (Ctrl+Shift+S) twice: once as WebP, once under a JPEG XL name. The WebP is
# decoded by libwebp's own dwebp and must hold exactly the clipboard image's
# pixels under the dragged rectangle. JPEG XL is a format the editor reads but
# does not write, so the save panel's answer "crop.jxl" must not produce a file
# of that name; the image goes to the suggested format's extension instead.
set -euo pipefail

command -v xclip >/dev/null && command -v dwebp >/dev/null || exit 77

dialogs="$(mktemp -d)"
mkdir "$dialogs/out"
out="$dialogs/out"
# The save panel: its n-th question gets the n-th line of the answers.
printf '%s\n' "$out/crop.webp" "$out/crop.jxl" >"$dialogs/answers"
cat >"$dialogs/answer.sh" <<SCRIPT
#!/usr/bin/env bash
printf '%s\n' "\$*" >>"$dialogs/asked"
sed -n "\$(wc -l <"$dialogs/asked")p" "$dialogs/answers"
SCRIPT
chmod +x "$dialogs/answer.sh"
export BRELVA_DIALOG_PROGRAM="$dialogs/answer.sh"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$dialogs"' EXIT
xdotool windowfocus --sync "$window"

# Every pixel inside a magenta frame tells where it lies: red is its column,
# green its row. The frame, a colour found nowhere else on screen, shows where
# the image is.
convert -size 200x150 xc:black -channel R -fx 'i/255' -channel G -fx 'j/255' -channel B -fx '64/255' +channel \
  -shave 4x4 -bordercolor '#ff00ff' -border 4 "PNG32:$work/clip.png"
xclip -selection clipboard -t image/png -i "$work/clip.png"
# xclip serves the selection from the background; give it a moment to own it.
for _ in $(seq 50); do
  xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -q image/png && break
  sleep 0.1
done

wait_for 'first frame drawn'
xdotool key --window "$window" ctrl+alt+v
wait_for 'new image 200 × 150 from the clipboard'

# The pasted image's box on screen.
deadline=$((SECONDS + 10))
while [ "$SECONDS" -lt "$deadline" ]; do
  import -window root "$work/shot.png"
  # The left part of the window only: the layer's thumbnail in the inspector shows the colour too.
  box="$(convert "$work/shot.png" -crop 960x820+0+0 +repage -fill black +opaque '#ff00ff' -fill white \
    -opaque '#ff00ff' -format '%@' info: 2>/dev/null)"
  [ "${box%%+*}" = "200x150" ] && break
  sleep 0.2
done
[ "${box%%+*}" = "200x150" ] || { echo "the pasted image was not found on screen: $box"; cat "$work/log"; exit 1; }
offset="${box#*+}"
x="${offset%%+*}"
y="${offset#*+}"

# Rectangle Select is the first button of the tools panel, at its top left,
# under the menu bar, the toolbar row and the tool options bar.
selected=""
for row in $(seq 70 4 160); do
  xdotool mousemove --window "$window" 23 "$row" sleep 0.1 click 1 sleep 0.2
  if grep -q 'execute Tool(Select(RectangleSelect))' "$work/log"; then
    selected=yes
    break
  fi
done
[ -n "$selected" ] || { echo "the Rectangle Select button was not found"; cat "$work/log"; exit 1; }
sleep 0.3

# A drag of 120 × 90 points at 100 % from the image's pixel (30, 20), off its centre.
left=30
top=20
xdotool mousemove --window "$window" $((x + left)) $((y + top)) sleep 0.2 mousedown 1 sleep 0.1
for step in $(seq 1 6); do
  xdotool mousemove --window "$window" $((x + left + step * 20)) $((y + top + step * 15)) sleep 0.05
done
xdotool sleep 0.2 mouseup 1 sleep 0.3
xdotool mousemove --window "$window" $((x + 190)) $((y + 140))
wait_for 'selection size'
size="$(grep -o 'selection size [0-9]* × [0-9]*' "$work/log" | tail -n 1)"
read -r _ _ width _ height <<<"$size"
# The box runs from the press to the release pixel, whichever way the ends are counted.
[ "$width" -ge 119 ] && [ "$width" -le 121 ] && [ "$height" -ge 89 ] && [ "$height" -le 91 ] ||
  { echo "the selection is $width × $height, not about 120 × 90"; cat "$work/log"; exit 1; }

xdotool key --window "$window" ctrl+shift+x
wait_for 'execute Image(CropToSelection)'

# Saves with Save As… and waits for the file the editor is expected to write.
save_as() {
  xdotool key --window "$window" ctrl+shift+s
  for _ in $(seq 100); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  echo "Save As wrote no $(basename "$1"); the save panel was asked:"; cat "$dialogs/asked" 2>/dev/null || true
  ls "$out"; cat "$work/log"; exit 1
}
save_as "$out/crop.webp"
# The title follows the saved file; the second Save As suggests its format.
timeout 10 xdotool search --sync --name 'crop.webp' >/dev/null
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
