#!/usr/bin/env bash
# In an X server of its own (own_display.sh): Ctrl+Shift+S opens the in-window
# Save chooser in the middle of a frame that began with those modifiers down.
# Some of them are let go inside the chooser and one is kept down while
# Escape (or Cancel) closes it: the editor carries on, and takes Save As again.
# Once with Ctrl kept, once with Shift kept and Cancel clicked, once with Alt,
# pressed right after the S, kept.
set -euo pipefail

source "$(dirname "$0")/editor.sh" "$1" info
xdotool windowfocus --sync "$window"

# Sends the key events $@ (xdotool's words) while the editor stands stopped,
# so that they all reach it together, in one frame: Alt goes down after the S
# whose chord is Ctrl+Shift+S, yet the frame that runs Save As sees it down.
send_in_one_frame() {
  kill -STOP "$pid" 2>/dev/null || { echo "the editor has ended"; cat "$work/log"; exit 1; }
  xdotool "$@"
  kill -CONT "$pid"
}

# The chooser, 820 × 560 in the middle of the 1280 × 820 window; Cancel at
# its bottom right, left of Save.
cancel_button=(885 659)

# $1: the modifier kept down; $2: Escape or Cancel.
close_with_modifier_held() {
  local kept="$1" shown closed
  shown="$(grep -c 'dialog shown: Save Image' "$work/log" || true)"
  closed="$(grep -c 'dialog closed: Save Image' "$work/log" || true)"
  if [ "$kept" = alt ]; then
    send_in_one_frame keydown --window "$window" ctrl keydown --window "$window" shift \
      keydown --window "$window" s keydown --window "$window" alt
  else
    send_in_one_frame keydown --window "$window" ctrl keydown --window "$window" shift keydown --window "$window" s
  fi
  wait_count 'dialog shown: Save Image' $((shown + 1))
  for key in s ctrl shift; do
    [ "$key" = "$kept" ] || xdotool keyup --window "$window" "$key" sleep 0.05
  done
  # An editor that ended on closing the chooser has no window left for the
  # release: the next chooser's opening tells.
  if [ "$2" = Cancel ]; then
    click "${cancel_button[@]}" 2>/dev/null || true
  else
    press Escape 2>/dev/null || true
  fi
  wait_count 'dialog closed: Save Image' $((closed + 1))
  xdotool keyup --window "$window" "$kept" 2>/dev/null || true
}

wait_for 'first frame drawn'
close_with_modifier_held ctrl Escape
close_with_modifier_held shift Cancel
close_with_modifier_held alt Escape
# Still answering: Save As once more, every key up.
xdotool key --window "$window" ctrl+shift+s
wait_count 'dialog shown: Save Image' 4
[ -z "${BRELVA_KEEP_SHOTS:-}" ] || import -window root "$BRELVA_KEEP_SHOTS/held_modifier.png"
press Escape
wait_count 'dialog closed: Save Image' 4
quit_editor
