#!/usr/bin/env bash
# Inside the X server that xvfb-run made: puts a 300 × 200 PNG on the X
# clipboard with xclip, presses Paste into New Image (Ctrl+Alt+V) in the
# running editor and checks that a new 300 × 200 image appeared. When the
# editor's save panel runs (a stub dialog program answers it), the image is
# also saved through Ctrl+S and the written file's size is checked.
set -euo pipefail

command -v xclip >/dev/null || exit 77
# The save panel, when the editor has one, is answered by a stub dialog
# program found first on the editor's PATH.
stubs="$(mktemp -d)"
cat >"$stubs/zenity" <<STUB
#!/bin/sh
touch "$stubs/asked"
echo "$stubs/pasted.png"
STUB
chmod +x "$stubs/zenity"
export PATH="$stubs:$PATH"
source "$(dirname "$0")/editor.sh" "$1" info
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$stubs"' EXIT
xdotool windowfocus --sync "$window"

convert -size 300x200 xc:'#20a040' "PNG32:$work/clip.png"
xclip -selection clipboard -t image/png -i "$work/clip.png"
# xclip serves the selection from the background; give it a moment to own it.
for _ in $(seq 50); do
  xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -q image/png && break
  sleep 0.1
done

wait_for 'first frame drawn'
xdotool key --window "$window" ctrl+alt+v
wait_for 'new image 300 × 200 from the clipboard'
timeout 10 xdotool search --sync --name 'Untitled' >/dev/null

xdotool key --window "$window" ctrl+s
sleep 2
if [ -e "$stubs/asked" ]; then
  # PNG has options: the save sheet asks first; Return, held a moment, is its OK.
  xdotool keydown --window "$window" Return sleep 0.2 keyup --window "$window" Return
  for _ in $(seq 100); do [ -s "$stubs/pasted.png" ] && break; sleep 0.1; done
  size="$(identify -format '%wx%h' "$stubs/pasted.png")"
  [ "$size" = "300x200" ] || { echo "saved image is $size"; exit 1; }
fi
echo "pasted a 300 × 200 image into a new document"
