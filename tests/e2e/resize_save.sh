#!/usr/bin/env bash
# Inside the X server that xvfb-run made: resizes the 64 × 48 launch image to
# half its width with Image → Resize (Ctrl+R; the ratio lock halves the height
# too), saves it with File → Save As… (Ctrl+Shift+S) as PNG into a test folder
# that a stand-in for the dialog program names, confirms the save sheet, and
# checks that the file has the new size.
set -euo pipefail

dialogs="$(mktemp -d)"
mkdir "$dialogs/out"
# The save panel: records its arguments and answers with a path in the test folder.
cat >"$dialogs/answer.sh" <<SCRIPT
#!/usr/bin/env bash
printf '%s\n' "\$*" >>"$dialogs/asked"
printf '%s\n' "$dialogs/out/resized.png"
SCRIPT
chmod +x "$dialogs/answer.sh"
export BRELVA_DIALOG_PROGRAM="$dialogs/answer.sh"
source "$(dirname "$0")/editor.sh" "$1" debug
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work" "$dialogs"' EXIT
xdotool windowfocus --sync "$window"

wait_for 'first frame drawn'
# Held for a moment: a press and release within one frame can pass unseen.
press() { xdotool keydown --window "$window" "$1" sleep 0.2 keyup --window "$window" "$1"; }
xdotool key --window "$window" ctrl+r
wait_for 'execute Image(Resize)'
# The width field has the keyboard focus when the sheet appears.
sleep 1
xdotool type --window "$window" --delay 100 '32'
sleep 0.5
press Return
for _ in $(seq 50); do
  xdotool search --name 'launch.png •' >/dev/null 2>&1 && break
  sleep 0.2
done

xdotool key --window "$window" ctrl+shift+s
wait_for 'execute File(SaveAs)'
for _ in $(seq 50); do
  [ -s "$dialogs/asked" ] && break
  sleep 0.2
done
grep -q -- '--save' "$dialogs/asked" || { echo "no save panel was asked for"; cat "$work/log"; exit 1; }
# PNG has options: the save sheet opens; Return is its OK.
sleep 1
press Return
for _ in $(seq 100); do
  [ -s "$dialogs/out/resized.png" ] && break
  sleep 0.1
done
[ -s "$dialogs/out/resized.png" ] || { echo "nothing was saved"; cat "$work/log"; exit 1; }
size="$(identify -format '%wx%h' "$dialogs/out/resized.png")"
[ "$size" = "32x24" ] || { echo "the saved image is $size, not 32x24"; cat "$work/log"; exit 1; }
quit_editor
