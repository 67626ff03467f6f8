#!/usr/bin/env bash
# In an X server of its own (own_display.sh), with no dialog program to start:
# the editor's own file chooser, over the dimmed editor. Open walks into a
# folder typed into the path field and a sub-folder double-clicked in the
# listing, and opens the file double-clicked there; a file that cannot be
# read brings the error alert, drawn over the editor; Save As walks up with
# Parent, into another folder, and saves under a new name, which gets the
# format's extension.
set -euo pipefail

export BRELVA_DIALOG_PROGRAM=/nonexistent/brelva-dialog-program
source "$(dirname "$0")/editor.sh" "$1" debug
xdotool windowfocus --sync "$window"
mkdir -p "$work/pictures/leaves" "$work/pictures/exports"
convert -size 30x20 xc:green "PNG32:$work/pictures/leaves/leaf.png"
echo "not an image" >"$work/pictures/broken.png"
echo "notes" >"$work/pictures/notes.txt"

# The chooser, 820 × 560 in the middle of the 1280 × 820 window: its path
# field, the first row of its listing (rows 23 points apart) and, saving, its name field.
path_field=(700 182)
first_row=450
row_y() { echo $((220 + 23 * ($1 - 1))); }
name_field=(700 637)

# Double-clicks at ($1, $2) until the log shows $3 at least $4 times: on a
# busy machine both clicks may fall into one frame and count as one.
double_click() {
  for _ in 1 2 3; do
    xdotool mousemove --window "$window" "$1" "$2" sleep 0.3 mousedown 1 sleep 0.05 mouseup 1 sleep 0.08 \
      mousedown 1 sleep 0.05 mouseup 1
    for _ in $(seq $((30 * wait_scale))); do
      [ "$(grep -c "$3" "$work/log")" -ge "$4" ] && return 0
      sleep 0.1
    done
  done
  echo "the double-click at $1, $2 never led to: $3"; cat "$work/log"; exit 1
}
# Replaces the text of the field at ($1, $2), which a click selects whole, with $3 and presses Return.
type_into() {
  click "$1" "$2"
  sleep 0.3
  xdotool type --window "$window" --delay 30 "$3"
  sleep 0.3
  press Return
}
# The number of colours in the region $1 of the screen.
colours_in() {
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "$1" +repage -format '%k' info:
}

wait_for 'first frame drawn'
xdotool key --window "$window" ctrl+o
wait_for 'dialog shown: Open Image'
wait_for 'the chooser lists'
[ -n "${shots:-}" ] && import -window root "$shots/chooser.png"
type_into "${path_field[@]}" "$work/pictures"
# The two folders and the image; not the text file.
wait_for "the chooser lists 3 entries of $work/pictures\$"
double_click "$first_row" "$(row_y 2)" "the chooser lists 1 entries of $work/pictures/leaves\$" 1
double_click "$first_row" "$(row_y 1)" "opened $work/pictures/leaves/leaf.png" 1
timeout $((10 * wait_scale)) xdotool search --sync --name 'leaf.png' >/dev/null || { echo "leaf.png was not opened"; cat "$work/log"; exit 1; }

# Back in the pictures folder (the chooser starts where the last file was
# chosen), the third row is the broken file.
xdotool key --window "$window" ctrl+o
wait_count 'dialog shown: Open Image' 2
wait_count "the chooser lists 1 entries of $work/pictures/leaves\$" 2
click 265 182
wait_count "the chooser lists 3 entries of $work/pictures\$" 2
double_click "$first_row" "$(row_y 3)" 'The image could not be opened.' 1
wait_for 'dialog shown: The image could not be opened.'
# The tools panel at the window's left shows through, dimmed, beside the alert.
[ -n "${shots:-}" ] && import -window root "$shots/alert.png"
tools="$(colours_in 70x500+0+90)"
[ "$tools" -gt 8 ] || { echo "only $tools colours beside the alert: the editor is not drawn under it"; exit 1; }
press Return
wait_for 'dialog closed: The image could not be opened.'

# Save As from leaves: up to the pictures, into exports, a new name without extension.
xdotool key --window "$window" ctrl+shift+s
wait_for 'execute File(SaveAs)'
wait_count 'dialog shown: Save Image' 1
wait_count "the chooser lists 1 entries of $work/pictures/leaves\$" 3
click 265 182
wait_count "the chooser lists 3 entries of $work/pictures\$" 3
double_click "$first_row" "$(row_y 1)" "the chooser lists 0 entries of $work/pictures/exports\$" 1
[ -n "${shots:-}" ] && import -window root "$shots/save.png"
type_into "${name_field[@]}" copy
confirm_save_sheet "$work/pictures/exports/copy.png"
size="$(identify -format '%wx%h' "$work/pictures/exports/copy.png")"
[ "$size" = 30x20 ] || { echo "exports/copy.png is $size, not the 30x20 leaf"; exit 1; }

# Saving again under the same name asks before replacing the file; Cancel
# goes back to the chooser, whose own Cancel leaves the file as it was.
before="$(stat -c %Y.%s "$work/pictures/exports/copy.png")"
sleep 1
xdotool key --window "$window" ctrl+shift+s
wait_count 'dialog shown: Save Image' 2
wait_count "the chooser lists 1 entries of $work/pictures/exports\$" 1
press Return
wait_for 'dialog shown: “copy.png” already exists.'
[ -n "${shots:-}" ] && import -window root "$shots/replace.png"
press Escape
wait_count 'dialog shown: Save Image' 3
wait_count "the chooser lists 1 entries of $work/pictures/exports\$" 2
press Escape
wait_count 'dialog closed: Save Image' 3
[ "$(stat -c %Y.%s "$work/pictures/exports/copy.png")" = "$before" ] || { echo "copy.png was replaced"; exit 1; }
quit_editor
