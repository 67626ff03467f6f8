#!/usr/bin/env bash
# In an X server of its own (own_display.sh): launches the editor with an
# 8000 × 8000 PNG, which takes a while to read. The editor logs the file's
# tab on screen before the file has arrived, and a screenshot then shows the
# tab's progress bar in the middle of the canvas. The picture follows in that
# same tab.
set -euo pipefail
command -v python3 >/dev/null || exit 77

images="$(mktemp -d)"
python3 "$(dirname "$0")/gradient_png.py" "$images/large.png" 8000
launch_image="$images/large.png"
launch_opening=1
# The file is read in about a second: the editor stands still from the frame
# that showed its tab until the screenshot is taken, so that a busy machine's
# slow screenshot still catches the file being read.
stop_at='opening tab on screen: launch.png'
source "$(dirname "$0")/editor.sh" "$1" info
trap 'kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; rm -rf "$work" "$images"' EXIT

wait_for 'opening tab on screen: launch.png'
wait_stopped
import -window root "$work/opening.png"
continue_editor
# The line on screen came before the file had been read.
opened_line="$(grep -n 'opened .*launch.png' "$work/log" | head -n 1 | cut -d: -f1 || true)"
tab_line="$(grep -n 'opening tab on screen: launch.png' "$work/log" | head -n 1 | cut -d: -f1)"
[ -z "$opened_line" ] || [ "$tab_line" -lt "$opened_line" ] || { echo "the tab showed only after the file"; cat "$work/log"; exit 1; }
# The progress bar in the middle of the canvas, its dark trough and its accent fill together (the fill
# grows as the file is read): the picture has neither colour.
bar_pixels() {
  convert "$work/opening.png" -crop 600x300+240+250 +repage -fill black +opaque "$1" -fill white -opaque "$1" \
    -format '%[fx:int(mean*w*h)]' info:
}
bar=$(($(bar_pixels '#121214') + $(bar_pixels '#0A84FF')))
[ "$bar" -gt 2000 ] || { cp "$work/opening.png" /tmp/opening_progress-shot.png; echo "no progress bar: $bar"; exit 1; }
[ -z "${BRELVA_KEEP_SHOTS:-}" ] || cp "$work/opening.png" "$BRELVA_KEEP_SHOTS/opening.png"

# The picture arrives in the same tab: the title names it.
timeout $((60 * wait_scale)) xdotool search --sync --name 'launch.png' >/dev/null
wait_canvas
[ -z "${BRELVA_KEEP_SHOTS:-}" ] || import -window root "$BRELVA_KEEP_SHOTS/opened.png"
grep -q 'opened .*launch.png' "$work/log"
