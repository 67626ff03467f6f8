# Sourced by the GUI tests, each in an X server of its own (own_display.sh): starts the
# editor ($1) with a small PNG (or a copy, under its own extension, of the file
# $launch_image names; or the file $launch_path itself) as launch argument and
# its log at the level $2, waits until its window shows the opened image, and leaves $brelva, $work (with
# the log in $work/log), $pid, $window and the helpers below for the test.
# With a launch file it also waits until the canvas has drawn the whole
# picture, unless $canvas_arriving is set.
# With "empty" as $3 the editor starts without the launch file.
# Exits 77 (skipped) without xdotool or ImageMagick.

brelva="$1"
# Each wait below ends as soon as the state it waits for shows; its limit only
# bounds a failure. The limits are set for a machine running the test alone,
# times this: they hold at four times the cores' load, where a frame, a read
# or a screenshot takes several times as long.
wait_scale=4
command -v xdotool >/dev/null && command -v convert >/dev/null || exit 77

work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
# $launch_file_name names the launch file, a name of any bytes the system takes.
launch_name="${launch_file_name:-launch.png}"
# With $launch_path set, the editor opens that file where it lies (a folder
# the test made read-only, say) instead of a copy in $work.
if [ -n "${launch_path:-}" ]; then
  launch_name="$(basename "$launch_path")"
elif [ -n "${launch_image:-}" ]; then
  launch_name="launch.${launch_image##*.}"
  cp "$launch_image" "$work/$launch_name"
else
  convert -size 64x48 gradient:red-blue "PNG32:$work/$launch_name"
fi

# With the array $dialog_answers set before this file is sourced, a stand-in
# for the dialog program answers the editor's file panels: the n-th question
# gets the n-th answer, and each question's arguments are kept, a line each,
# in $work/asked.
if [ -n "${dialog_answers+set}" ]; then
  printf '%s\n' "${dialog_answers[@]}" >"$work/answers"
  cat >"$work/answer.sh" <<SCRIPT
#!/usr/bin/env bash
# An argument may hold a line break (the open panel's separator): questions are counted apart.
printf '%s\n' "\$*" >>"$work/asked"
echo >>"$work/questions"
sed -n "\$(wc -l <"$work/questions")p" "$work/answers"
SCRIPT
  chmod +x "$work/answer.sh"
  export BRELVA_DIALOG_PROGRAM="$work/answer.sh"
fi
# Without answers the dialogs are drawn in the window: a desktop dialog program
# installed on the machine would wait for a user no test has.
export BRELVA_DIALOG_PROGRAM="${BRELVA_DIALOG_PROGRAM:-/nonexistent/brelva-dialog-program}"

# With $stored_window set before this file is sourced, the editor finds it as
# its stored window record.
if [ -n "${stored_window:-}" ]; then
  mkdir -p "$work/config/brelva"
  printf '%s' "$stored_window" >"$work/config/brelva/brelva.window"
fi

# Each test's editor is an editor of its own: on the desktop's session bus a
# second start hands its files to the editor already running. A test of that
# sets $session_bus and runs under a bus of its own (dbus-run-session).
[ -n "${session_bus:-}" ] || export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"

# The stored records go to the test's own folder, never to the user's.
launch=("${launch_path:-$work/$launch_name}")
[ "${3:-}" != empty ] || launch=()
# The canvas's and the layer thumbnails' "complete", the sheets', menus' and
# in-window dialogs' "shown" lines are always logged: the tests wait on them.
reports=brelva::canvas=debug,brelva::ui::layers=debug,brelva::ui::sheets=debug,brelva::ui::menus=debug
reports+=,brelva::platform::dialogs=debug,brelva::ui::popups=debug
# In a session of its own, as a desktop starts a program: the scheduler then
# shares the processors between the editor and the other tests of a parallel
# run as between programs, and the work the editor puts below its interface
# (a file being read) is not starved by their threads. setsid replaces itself
# with the editor here (a script's background job leads no process group), so
# $pid is the editor's.
# The log is there before the editor's own start opens it: a loaded machine
# may run the lines below before the background start has made it.
: >"$work/log"
XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL="$2,$reports" setsid "$brelva" "${launch[@]}" 2>"$work/log" &
pid=$!

# With $stop_at set before this file is sourced, the editor is stopped
# (SIGSTOP) the moment it logs a line holding that text: a state that passes
# within a second, such as a file being read, then stays on screen until the
# test continues it (continue_editor). The log is followed as it is written,
# not polled.
if [ -n "${stop_at:-}" ]; then
  (
    ! grep -m 1 -q -F -- "$stop_at" < <(tail -n +1 -f --pid="$pid" "$work/log") || kill -STOP "$pid" 2>/dev/null || true
  ) &
fi
# Waits up to ten seconds (times $wait_scale) until the editor stands stopped at $stop_at.
wait_stopped() {
  for _ in $(seq $((100 * wait_scale))); do
    [ "$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)" = T ] && return 0
    sleep 0.1
  done
  echo "the editor was not stopped at: $stop_at"; cat "$work/log"; exit 1
}
continue_editor() { kill -CONT "$pid"; }

window="$(timeout $((20 * wait_scale)) xdotool search --sync --name 'Brelva' | head -n 1)"
[ -n "$window" ] || { echo "no window appeared"; cat "$work/log"; exit 1; }

# The title names the opened image once the launch file has been opened. A
# test that looks at the file while it opens sets $launch_opening and waits itself.
[ ${#launch[@]} -eq 0 ] || [ -n "${launch_opening:-}" ] ||
  timeout $((10 * wait_scale)) xdotool search --sync --name "$launch_name" >/dev/null

# How many times the canvas has reported its picture complete: the whole
# picture of the window's pixels and view as they then were, drawn and on screen.
canvas_reports() { grep -c 'canvas complete' "$work/log" || true; }

# Waits, up to a minute (times $wait_scale; a sanitizer build), until the canvas
# reports its picture complete more than $1 times (a count taken with
# canvas_reports before the change that is to show); at least once without $1.
# Every test that judges the canvas's pixels waits for this, never for a time.
wait_canvas() {
  local after="${1:-0}"
  for _ in $(seq $((600 * wait_scale))); do
    [ "$(canvas_reports)" -gt "$after" ] && return 0
    sleep 0.1
  done
  echo "the canvas never reported its picture complete (after $after reports)"; cat "$work/log"; exit 1
}

# Waits, up to a minute (times $wait_scale), for a line holding the text $1 below the log's last
# line that holds the text $2, which the editor logs as it makes the change
# to be seen: the picture $1 reports then shows that change.
wait_report_after() {
  for _ in $(seq $((600 * wait_scale))); do
    awk -v report="$1" -v text="$2" 'index($0, text) { seen = 1; done = 0; next }
                                     seen && index($0, report) { done = 1 }
                                     END { exit !done }' "$work/log" && return 0
    sleep 0.1
  done
  echo "never logged \"$1\" after: $2"; cat "$work/log"; exit 1
}
# Waits, as wait_canvas, for the canvas's whole picture with the change the
# log's last line holding $1 tells of.
wait_canvas_after() { wait_report_after 'canvas complete' "$1"; }
# The same for the pictures of the layers in the Layers section.
wait_thumbnails_after() { wait_report_after 'layer thumbnails complete' "$1"; }

# A test that looks at the picture while it arrives sets $canvas_arriving.
[ ${#launch[@]} -eq 0 ] || [ -n "${canvas_arriving:-}" ] || [ -n "${launch_opening:-}" ] || wait_canvas

# Waits up to ten seconds (times $wait_scale) for the log to show the text.
wait_for() {
  for _ in $(seq $((100 * wait_scale))); do
    grep -q "$1" "$work/log" && return 0
    sleep 0.1
  done
  echo "never logged: $1"; cat "$work/log"; exit 1
}

# Waits up to ten seconds (times $wait_scale) for the log to show the text at least $2 times.
wait_count() {
  for _ in $(seq $((100 * wait_scale))); do
    [ "$(grep -c "$1" "$work/log")" -ge "$2" ] && return 0
    sleep 0.1
  done
  echo "logged $(grep -c "$1" "$work/log") times, not $2: $1"; cat "$work/log"; exit 1
}

# Waits up to ten seconds (times $wait_scale) for the file $1 to be written.
wait_for_file() {
  for _ in $(seq $((100 * wait_scale))); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  echo "nothing was saved to $1"; cat "$work/asked" 2>/dev/null || true; cat "$work/log"; exit 1
}

# A later start with the argument $1, from the test's folder, exits 0 within
# two seconds (times $wait_scale), having handed its file to the editor
# running on the session bus; its log goes on in $work/later.log, whose
# hand-overs are counted in $handed.
handed=0
hand_over_file() {
  local status=0
  handed=$((handed + 1))
  (cd "$work" && XDG_CONFIG_HOME="$work/config" SPDLOG_LEVEL=info timeout $((2 * wait_scale)) "$brelva" "$1" 2>>"$work/later.log") ||
    status=$?
  [ "$status" -eq 0 ] || { echo "the start with $1 ended with $status"; cat "$work/later.log"; exit 1; }
  [ "$(grep -c "files handed to the running editor: 1" "$work/later.log")" -eq "$handed" ] ||
    { echo "$1 was not handed over"; cat "$work/later.log"; exit 1; }
}

# Held over frames: the GUI reads the mouse button and the keys once a frame,
# so a press and release inside one frame would pass unseen.
click() { xdotool mousemove --window "$window" "$1" "$2" sleep 0.2 mousedown 1 sleep 0.2 mouseup 1; }
press() { xdotool keydown --window "$window" "$1" sleep 0.1 keyup --window "$window" "$1" sleep 0.1; }

# Confirms the save sheet with Return once it stands ready for keys, and
# waits until the file $1 is written.
confirm_save_sheet() {
  wait_for 'sheet shown: Save'
  press Return
  wait_for_file "$1"
}

# The box "WxH+X+Y" that the pixels of colour $1 fill in the region $2
# ("WxH+X+Y") of the picture $3, its place counted from the region's corner.
box_of() {
  convert "$3" -crop "$2" +repage -fill black +opaque "$1" -fill white -opaque "$1" -format '%@' info: 2>/dev/null
}
# One number of a box: 1 width, 2 height, 3 x, 4 y.
box_field() {
  local b="${1//x/ }"
  b="${b//+/ }"
  read -r -a parts <<<"$b"
  echo "${parts[$(($2 - 1))]}"
}

# Waits up to ten seconds (times $wait_scale) for the pixels of colour $1 on screen to fill a
# box of the size $2 ("WxH") within the region $3 (the whole screen when
# none), and sets $x and $y to its top left on screen.
find_on_screen() {
  local region="${3:-1280x820+0+0}" box=""
  for _ in $(seq $((50 * wait_scale))); do
    import -window root "$work/screen.png"
    box="$(box_of "$1" "$region" "$work/screen.png")"
    [ "${box%%+*}" = "$2" ] && break
    sleep 0.2
  done
  [ "${box%%+*}" = "$2" ] || { echo "no $2 box of $1 on screen: $box"; cat "$work/log"; exit 1; }
  x=$(($(box_field "$region" 3) + $(box_field "$box" 3)))
  y=$(($(box_field "$region" 4) + $(box_field "$box" 4)))
}

# How many times the menu or submenu $1 has been shown.
menu_shown_count() { grep -c "menu shown: $1\$" "$work/log" || true; }
# Clicks the menu bar's title at ($1, $2) and waits until its menu $3 stands
# drawn, its entries ready for a click.
open_menu() {
  local shown
  shown="$(menu_shown_count "$3")"
  click "$1" "$2"
  wait_count "menu shown: $3\$" $((shown + 1))
}

# Clicks Rectangle Select, the first button of the tools panel at its top
# left under the bars, trying rows from the top until the editor takes it.
pick_rectangle_select() {
  for row in $(seq 70 4 160); do
    xdotool mousemove --window "$window" 23 "$row" sleep 0.1 click 1 sleep 0.2
    grep -q 'execute Tool(Select(RectangleSelect))' "$work/log" && { sleep 0.3; return 0; }
  done
  echo "the Rectangle Select button was not found"; cat "$work/log"; exit 1
}

# Drags a selection from the screen point ($1, $2) by ($3, $4) points in six
# steps, and sets $width and $height to the size the status bar then logs.
drag_selection() {
  xdotool mousemove --window "$window" "$1" "$2" sleep 0.2 mousedown 1 sleep 0.1
  for step in $(seq 1 6); do
    xdotool mousemove --window "$window" $(($1 + step * $3 / 6)) $(($2 + step * $4 / 6)) sleep 0.05
  done
  xdotool sleep 0.2 mouseup 1 sleep 0.3
  xdotool mousemove --window "$window" $(($1 + $3 + 10)) $(($2 + $4 + 10))
  wait_for 'selection size'
  read -r _ _ width _ height <<<"$(grep -o 'selection size [0-9]* × [0-9]*' "$work/log" | tail -n 1)"
}

# Opens the Brushes section, the inspector's last, which starts closed: the
# inspector is scrolled down, the section's header clicked, and the inspector
# scrolled down again.
open_brushes_section() {
  local scroll=(mousemove --window "$window" 1130 400 sleep 0.2 click --repeat 30 --delay 30 --window "$window" 5 sleep 0.3)
  xdotool "${scroll[@]}"
  click 1130 756
  sleep 0.3
  xdotool "${scroll[@]}"
}

# Chooses Effects ▸ Blurs ▸ Gaussian Blur… from the menu bar (Effects is its
# seventh title, Blurs the third entry, whose submenu opens to the right with
# Gaussian Blur… second) and waits for the sheet's first preview.
open_gaussian_blur() {
  open_menu 352 12 Effects
  local blurs
  blurs="$(menu_shown_count Blurs)"
  xdotool mousemove --window "$window" 360 96 sleep 0.3 mousemove --window "$window" 380 96
  wait_count 'menu shown: Blurs$' $((blurs + 1))
  xdotool mousemove --window "$window" 540 96 sleep 0.3 mousemove --window "$window" 560 119 sleep 0.3
  click 560 119
  wait_for 'execute Effect(Effect(GaussianBlur))'
  wait_for 'effect preview answered: Gaussian Blur'
}

# Clicks the effect sheet's OK button at ($1, $2), with Enter, which confirms
# the sheet too, as the fallback when the layout moved; waits until the effect
# $3 is recorded.
confirm_effect_sheet() {
  click "$1" "$2"
  sleep 0.5
  grep -q "effect recorded: $3" "$work/log" || xdotool key --window "$window" Return
  wait_for "effect recorded: $3"
}

# Puts the PNG $1 on the X clipboard and waits until xclip, serving it from
# the background, owns the selection.
put_on_clipboard() {
  xclip -selection clipboard -t image/png -i "$1"
  for _ in $(seq $((50 * wait_scale))); do
    xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -q image/png && return 0
    sleep 0.1
  done
  echo "xclip does not serve the image"; exit 1
}

# Presses Ctrl+Q and waits up to ten seconds (times $wait_scale) for the editor
# to end and its window to leave the X server.
quit_editor() {
  xdotool windowfocus --sync "$window"
  # Typed on the server's own keyboard into the focused window, not sent to the
  # window by id: the editor may quit on the press, and xdotool, finding that
  # window gone, would stop before the release and leave Q held down, repeating
  # into the editor started next, which then never sees a new press of it.
  xdotool key ctrl+q
  for _ in $(seq $((100 * wait_scale))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      # The server destroys the window once it sees the program gone: until
      # then a search for the next editor's window can find this one.
      for _ in $(seq $((100 * wait_scale))); do
        xdotool getwindowname "$window" >/dev/null 2>&1 || return 0
        sleep 0.1
      done
      echo "the quit editor's window stayed"; exit 1
    fi
    sleep 0.1
  done
  echo "the editor did not quit on Ctrl+Q"; cat "$work/log"; exit 1
}
