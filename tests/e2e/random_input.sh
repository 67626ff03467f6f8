#!/usr/bin/env bash
# In an X server of its own (own_display.sh): drives the real editor with seeded
# random input nobody scripted — keys with and without modifiers, modifiers
# and buttons held across other events, typing, clicks, double-clicks, drags,
# the wheel, window resizes — over the menus, the bars, the tools with the
# canvas, the panels, and whatever sheet, popup, chooser or alert that input
# opens, in the two documents it starts with (and those the input opens or
# closes). Beside it a second X client does what other programs on the desktop
# do: takes and drops the clipboard, offers text on it, asks for the editor's
# clipboard and quits before the answer, owns the clipboard for a while and
# never answers, drops files on the window and quits mid-drop. Every few seconds it checks that the program is alive and drawing
# frames, from the frame lines it logs. A clean quit (the input found Quit)
# starts it again; an exit with a failure status is an abort, and no frame for
# --hang-after seconds a hang: either fails the run, with the input that led
# to it and, for a hang, the threads' stacks. Prints the seed first and, at
# the end, the events sent by kind and the longest frame (the longest interval
# from one frame's end to the next, less the time the editor slept for want of
# input: what a user sees; the start-up's first frame apart).
#
#   random_input.sh BRELVA [--seed N] [--minutes M] [--frame-limit MS] [--hang-after S]
#                          [--replay FILE] [--keep DIR]
#
# --frame-limit fails the run on a longer frame (by hand; a busy CI machine
# proves nothing by a frame's time). --replay sends the events of an input
# file (the one a run keeps, or a part of it) in place of random ones. --keep
# copies the input and the editor's logs there.
#
# The desktop's programs are brelva_e2e_clipboard_client and
# brelva_e2e_xdnd_drop beside the editor, and xclip; without them the input
# has no desktop events.
#
# The editor runs in a sandbox: the file system read-only but for the run's
# own folder, which is its home, its working directory, its XDG folders and
# its temporary folder, so that nothing typed or clicked saves over or
# deletes a file outside it. Without bubblewrap, root runs the editor as
# nobody in a folder of nobody's; anyone else skips.
set -euo pipefail

brelva="$(realpath "$1")"
shift
seed="" minutes=2 frame_limit="" hang_after=15 replay="" keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) seed="$2" ;;
    --minutes) minutes="$2" ;;
    --frame-limit) frame_limit="$2" ;;
    --hang-after) hang_after="$2" ;;
    --replay) replay="$(realpath "$2")" ;;
    --keep) keep="$(realpath "$2")" ;;
    *) echo "unknown argument: $1"; exit 2 ;;
  esac
  shift 2
done
command -v xdotool >/dev/null && command -v convert >/dev/null || exit 77
[ -n "$seed" ] || seed=$(((RANDOM << 15) | RANDOM))
RANDOM="$seed"
[ -z "$replay" ] && echo "random input: seed $seed, $minutes minutes" || echo "random input: replaying $replay"

work="$(mktemp -d)"
pid=""
desktop_pids=()
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; [ -z "${xdotool_pid:-}" ] || kill "$xdotool_pid" 2>/dev/null || true
      for p in "${desktop_pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
home="$work/home"
mkdir -p "$home/Pictures" "$work/config" "$work/cache" "$work/data" "$work/state" "$work/tmp" "$work/runtime"
chmod 700 "$work/runtime"
# Two documents at the start, and pictures of several kinds for the choosers to open.
convert -size 640x480 gradient:red-blue "PNG32:$home/first.png"
convert -size 300x200 plasma:fractal -seed "$seed" "$home/second.jpg"
convert -size 200x150 gradient:yellow-green "PNG32:$home/Pictures/field.png"
convert -size 120x90 xc:'#336699' "$home/Pictures/plain.tif"
launch=("$home/first.png" "$home/second.jpg")

export HOME="$home" TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
# The file panels are drawn in the window; the editor is an editor of its own (see editor.sh).
export BRELVA_DIALOG_PROGRAM=/nonexistent/brelva-dialog-program
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
# Every frame's line, the commands run, the memory once a minute, and what was shown.
export SPDLOG_LEVEL="info,brelva::frame=trace,brelva::app=debug,brelva::ui::sheets=debug,brelva::ui::menus=debug,brelva::platform::dialogs=debug,brelva::ui::popups=debug"

if bwrap --ro-bind / / --bind "$work" "$work" true 2>/dev/null; then
  sandbox=(bwrap --ro-bind / / --dev-bind /dev /dev --tmpfs /dev/shm --bind /proc /proc --bind "$work" "$work"
           --chdir "$home" --die-with-parent --)
elif [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  # Nobody may write only its own folder and the shared temporary ones,
  # whose others' files it can neither replace nor remove.
  if [ -n "${XAUTHORITY:-}" ]; then
    cp "$XAUTHORITY" "$work/Xauthority"
    export XAUTHORITY="$work/Xauthority"
  fi
  chown -R 65534:65534 "$work"
  sandbox=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  cd "$home"
else
  echo "no sandbox for the editor (neither bubblewrap nor root): random input could reach the user's files"
  exit 77
fi
ulimit -c 0

runs=0 restarts=0 log="" window="" width=0 height=0
# Starts the editor (again), waits for its window and its first frame.
start_editor() {
  runs=$((runs + 1))
  log="$work/log.$runs"
  setsid "${sandbox[@]}" "$brelva" "${launch[@]}" 2>"$log" &
  pid=$!
  window="$(timeout 30 xdotool search --sync --name 'Brelva' | head -n 1)" || true
  [ -n "$window" ] || { echo "no window appeared"; cat "$log"; exit 1; }
  for _ in $(seq 300); do
    grep -q 'first frame drawn' "$log" && break
    sleep 0.1
  done
  grep -q 'first frame drawn' "$log" || { echo "no first frame within 30 s"; cat "$log"; exit 1; }
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  measure_window
  seen_lines=0 last_at="" last_frame_seen="$(date +%s)"
}
measure_window() {
  eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')" || true
  width="${WIDTH:-1280}" height="${HEIGHT:-820}"
}
# The editor's own process: under bubblewrap, the child of the one started.
editor_pid() {
  local child
  child="$(cat "/proc/$pid/task/$pid/children" 2>/dev/null | awk '{ print $1 }')"
  if [ "${sandbox[0]}" = bwrap ] && [ -n "$child" ]; then echo "$child"; else echo "$pid"; fi
}

# The input, a line per event: its kind, a tab, and the line of commands one
# xdotool, running beside the script, reads from a pipe (WINDOW stands for the
# editor's window). After each line the script waits as long as its sleeps
# and its typing take, so that the input keeps a hand's pace.
input="$work/input"
: >"$input"
mkfifo "$work/xdotool" "$work/nap"
exec 8<>"$work/nap"
xdotool_pid=""
start_xdotool() {
  [ -z "$xdotool_pid" ] || exec 7>&-
  xdotool - <"$work/xdotool" 2>>"$work/xdotool.errors" &
  xdotool_pid=$!
  exec 7>"$work/xdotool"
}
# Sleeps $1 seconds in this shell.
nap() { read -r -t "$1" -u 8 _ || true; }
declare -A sent
send() {
  local kind="$1" line
  shift
  sent[$kind]=$((${sent[$kind]:-0} + 1))
  printf '%s\t%s\n' "$kind" "$*" >>"$input"
  [ "$kind" != desktop ] || { run_desktop "$@"; return 0; }
  line="$*"
  # An xdotool that met a window gone (the editor quit) has ended.
  kill -0 "$xdotool_pid" 2>/dev/null || start_xdotool
  # Should it end meanwhile, the write fails rather than ending the script.
  trap '' PIPE
  printf '%s\n' "${line//WINDOW/$window}" >&7 2>/dev/null || true
  trap - PIPE
  local time=0 previous="" delay=12 word
  for word in "$@"; do
    case "$previous" in
      sleep) millis "$word"; time=$((time + r)) ;;
      --delay) delay="$word" ;;
      --repeat) time=$((time + word * delay)) ;;
      type) time=$((time + ${#word} * delay)) ;;
    esac
    previous="$word"
  done
  printf -v time '%d.%03d' $((time / 1000)) $((time % 1000))
  nap "$time"
}
# The milliseconds of a time in seconds ("0.05"), in $r.
millis() {
  local whole="${1%%.*}" part=000
  [[ "$1" == *.* ]] && part="${1#*.}000"
  r=$((10#${whole:-0} * 1000 + 10#${part:0:3}))
}

# Random numbers are drawn in this shell only (a subshell would draw the
# same ones again): each helper sets $r, or a variable it names.
roll() { r=$((RANDOM % $1)); }
# A number from $1 to $2.
between() { r=$(($1 + RANDOM % ($2 - $1 + 1))); }
# A pause of $1 to $2 hundredths of a second, as xdotool's sleep takes it.
pause() { between "$1" "$2"; printf -v r '%d.%02d' $((r / 100)) $((r % 100)); }
# One of the arguments.
pick() { local n=$((RANDOM % $# + 1)); r="${!n}"; }

# A point in a part of the window: its menu bar, the tool bar with the tabs,
# the options bar, the tools panel, the canvas (where sheets, alerts and the
# chooser stand too), the inspector, the status bar, or anywhere.
point() {
  local w=$width h=$height x0=0 x1 y0=0 y1
  x1=$((w - 2)) y1=$((h - 2))
  roll 100
  if ((r < 9)); then x1=520 y0=2 y1=22
  elif ((r < 16)); then y0=28 y1=56
  elif ((r < 23)); then y0=62 y1=92
  elif ((r < 32)); then x0=4 x1=76 y0=100 y1=510
  elif ((r < 67)); then x0=90 x1=$((w - 290)) y0=100 y1=$((h - 30))
  elif ((r < 87)); then x0=$((w - 280)) x1=$((w - 6)) y0=100 y1=$((h - 30))
  elif ((r < 90)); then y0=$((h - 22)) y1=$((h - 3))
  fi
  ((x1 > w - 2)) && x1=$((w - 2))
  ((y1 > h - 2)) && y1=$((h - 2))
  ((x0 > x1)) && x0=$((x1 / 2))
  ((y0 > y1)) && y0=$((y1 / 2))
  between "$x0" "$x1"; px=$r
  between "$y0" "$y1"; py=$r
}
canvas_point() {
  between 90 $((width > 390 ? width - 300 : width - 2)); px=$r
  between 100 $((height > 140 ? height - 35 : height - 2)); py=$r
}

keys=(a b c d e f g h i j k l m n o p q r s t u v w x y z 0 1 2 3 4 5 6 7 8 9 F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12
      space BackSpace Delete Insert Left Right Up Down Home End Prior Next bracketleft bracketright minus equal plus
      comma period slash backslash apostrophe semicolon grave KP_Enter
      Escape Escape Escape Return Return Return Tab Tab)
modifier_sets=("" "" "" "" "" "" "" "" "" ctrl ctrl ctrl ctrl shift shift shift alt ctrl+shift ctrl+shift ctrl+alt
               shift+alt ctrl+shift+alt super)
# Modifiers held across events, and a held mouse button.
held=() held_button=""

# Presses the modifiers of $2 and the key $1, the key held over frames, and
# lets them go in a random order.
chord() {
  local key="$1" mods=() args=()
  [ -n "$2" ] && IFS=+ read -r -a mods <<<"$2"
  for m in "${mods[@]}"; do pause 0 6; args+=(keydown "$m" sleep "$r"); done
  pause 2 25
  args+=(keydown "$key" sleep "$r" keyup "$key")
  local i
  while ((${#mods[@]})); do
    roll ${#mods[@]}; i=$r
    pause 0 10
    args+=(sleep "$r" keyup "${mods[$i]}")
    mods=("${mods[@]:0:$i}" "${mods[@]:$((i + 1))}")
  done
  send key "${args[@]}"
}

key_event() {
  pick "${keys[@]}"; local key=$r
  pick "${modifier_sets[@]}"
  chord "$key" "$r"
}

# A modifier goes down and stays down over the next events, or one held goes up.
hold_event() {
  roll 2
  if ((${#held[@]} && r == 0)) || ((${#held[@]} >= 2)); then
    roll ${#held[@]}
    send release keyup "${held[$r]}"
    held=("${held[@]:0:$r}" "${held[@]:$((r + 1))}")
  else
    pick ctrl shift alt ctrl shift
    [[ " ${held[*]} " == *" $r "* ]] && return 0
    held+=("$r")
    send hold keydown "$r"
  fi
}

type_event() {
  # No blank, quote or dollar sign: xdotool's script would split or expand the text.
  local text="" chars='abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,-_+=()[]{}!?:;%&*@~/|<>'
  between 1 14
  for _ in $(seq "$r"); do roll ${#chars}; text+="${chars:$r:1}"; done
  send type type --delay 40 "$text"
}

button() { roll 10; if ((r < 8)); then r=1; elif ((r < 9)); then r=3; else r=2; fi; }

click_event() {
  local b
  point; button; b=$r
  pause 3 20
  send click mousemove --window WINDOW "$px" "$py" sleep 0.05 mousedown "$b" sleep "$r" mouseup "$b"
}

double_click_event() {
  point
  send double-click mousemove --window WINDOW "$px" "$py" sleep 0.05 mousedown 1 sleep 0.04 mouseup 1 sleep 0.06 \
    mousedown 1 sleep 0.04 mouseup 1
}

# A drag through a few points, at the pace of a hand or faster.
drag_moves() {
  local x="$1" y="$2" steps
  between 2 12; steps=$r
  for _ in $(seq "$steps"); do
    between -120 120; x=$((x + r)); between -90 90; y=$((y + r))
    ((x < 1)) && x=1; ((x > width - 2)) && x=$((width - 2))
    ((y < 1)) && y=1; ((y > height - 2)) && y=$((height - 2))
    pause 1 8
    moves+=(mousemove --window WINDOW "$x" "$y" sleep "$r")
  done
}
drag_event() {
  local b moves=()
  point; button; b=$r
  drag_moves "$px" "$py"
  send drag mousemove --window WINDOW "$px" "$py" sleep 0.05 mousedown "$b" sleep 0.05 "${moves[@]}" mouseup "$b"
}

# A button goes down here and comes up at a later event, other input between.
press_event() {
  if [ -n "$held_button" ]; then
    send release mouseup "$held_button"
    held_button=""
  else
    point; button; held_button=$r
    send press mousemove --window WINDOW "$px" "$py" sleep 0.05 mousedown "$held_button"
  fi
}

wheel_event() {
  local notches direction
  point
  between 1 10; notches=$r
  pick 4 5 4 5 6 7; direction=$r
  pause 1 6
  send wheel mousemove --window WINDOW "$px" "$py" sleep 0.05 click --repeat "$notches" --delay 30 "$direction" sleep "$r"
}

resize_event() {
  local w h
  between 300 1280; w=$r
  between 240 820; h=$r
  send resize windowsize WINDOW "$w" "$h" sleep 0.3
  measure_window
}

# A tool by its key, pressed one to five times (the key cycles through the
# tools that share it), then a stroke or a click on the canvas, sometimes
# with a modifier down, and for the Text tool some typing.
tool_letters=(s m z h f g b e p k l r u t o a)
tool_event() {
  local letter times b moves=() mods=""
  pick "${tool_letters[@]}"; letter=$r
  between 1 5; times=$r
  local args=()
  for _ in $(seq "$times"); do args+=(keydown "$letter" sleep 0.06 keyup "$letter" sleep 0.06); done
  send tool "${args[@]}"
  canvas_point; roll 10; b=1; ((r == 0)) && b=3
  pick "" "" "" "" shift alt ctrl; mods=$r
  drag_moves "$px" "$py"
  local down=() up=()
  [ -n "$mods" ] && down=(keydown "$mods" sleep 0.05) && up=(sleep 0.05 keyup "$mods")
  send tool-stroke "${down[@]}" mousemove --window WINDOW "$px" "$py" sleep 0.05 mousedown "$b" sleep 0.08 \
    "${moves[@]}" mouseup "$b" "${up[@]}"
  if [ "$letter" = t ]; then
    roll 3; ((r == 0)) || type_event
  fi
}

# A title of the menu bar, then down its menu (and maybe into a submenu) to an entry.
menu_titles=(25 61 103 151 205 278 352 412 466)
menu_event() {
  local x y
  pick "${menu_titles[@]}"; x=$r
  between 34 460; y=$r
  local args=(mousemove --window WINDOW "$x" 12 sleep 0.1 mousedown 1 sleep 0.12 mouseup 1 sleep 0.3)
  between 0 120; x=$((x + r))
  args+=(mousemove --window WINDOW "$x" "$y" sleep 0.3)
  roll 3
  if ((r == 0)); then
    between 180 260; x=$((x + r))
    args+=(mousemove --window WINDOW "$((x - 40))" "$y" sleep 0.3 mousemove --window WINDOW "$x" "$y" sleep 0.3)
    between -40 160; y=$((y + r))
    args+=(mousemove --window WINDOW "$x" "$y" sleep 0.3)
  fi
  roll 5
  ((r == 0)) && args+=(key Escape) || args+=(mousedown 1 sleep 0.12 mouseup 1)
  send menu "${args[@]}"
}

# Documents: a new one with the sheet's defaults, the chooser, closing, the next tab.
document_event() {
  roll 6
  if ((r < 2 && images > 2)); then r=2; fi
  case "$r" in
    0) send document keydown ctrl sleep 0.05 key n sleep 0.05 keyup ctrl sleep 0.8 key Return ;;
    1) send document keydown ctrl sleep 0.05 key o sleep 0.05 keyup ctrl ;;
    2 | 3) send document keydown ctrl sleep 0.05 key w sleep 0.05 keyup ctrl ;;
    *) send document keydown ctrl sleep 0.05 key Tab sleep 0.05 keyup ctrl ;;
  esac
}

pause_event() { pause 10 150; send pause sleep "$r"; }

# The other programs on the desktop, beside the editor's folder.
clipboard_client="$(dirname "$brelva")/brelva_e2e_clipboard_client"
drop_client="$(dirname "$brelva")/brelva_e2e_xdnd_drop"
desktop_actions=()
[ -x "$clipboard_client" ] && desktop_actions+=(ask-and-quit ask-and-quit mute-owner own-and-drop)
command -v xclip >/dev/null && desktop_actions+=(offer-text offer-text)
[ -x "$drop_client" ] && desktop_actions+=(drop-and-quit)
declare -A desktop_done
# Runs what a desktop event's line asks, beside the input: the programs that
# stay (a mute owner, a drag source) are ended within seconds. A line whose
# program is missing here does nothing.
run_desktop() {
  local action="$1"
  desktop_done[$action]=$((${desktop_done[$action]:-0} + 1))
  case "$action" in
    ask-and-quit) [ ! -x "$clipboard_client" ] || "$clipboard_client" ask-and-quit "$2" 2>/dev/null || true ;;
    own-and-drop) [ ! -x "$clipboard_client" ] || "$clipboard_client" own-and-drop 2>/dev/null || true ;;
    mute-owner)
      if [ -x "$clipboard_client" ]; then
        timeout "$2" "$clipboard_client" mute-owner >/dev/null 2>&1 &
        desktop_pids+=($!)
      fi ;;
    offer-text)
      if command -v xclip >/dev/null; then
        printf '%s \360\237\230\200 %s' "$2" "$2" | timeout 2 xclip -selection clipboard -i 2>/dev/null || true
      fi ;;
    drop-and-quit)
      if [ -x "$drop_client" ]; then
        timeout 5 "$drop_client" --quit-after "$2" "$window" "$3" "$4" "$home/Pictures/field.png" >/dev/null 2>&1 &
        desktop_pids+=($!)
      fi ;;
  esac
  # Ended ones are not kept.
  local alive=()
  for p in "${desktop_pids[@]}"; do if kill -0 "$p" 2>/dev/null; then alive+=("$p"); fi; done
  desktop_pids=("${alive[@]}")
  return 0
}
desktop_event() {
  ((${#desktop_actions[@]})) || return 0
  pick "${desktop_actions[@]}"
  case "$r" in
    ask-and-quit) between 1 5; send desktop ask-and-quit "$r" ;;
    mute-owner) between 1 6; send desktop mute-owner "$r" ;;
    offer-text) between 1000 99999; send desktop offer-text "text$r" ;;
    drop-and-quit)
      local stage
      pick position drop drop; stage=$r
      canvas_point
      send desktop drop-and-quit "$stage" "$px" "$py" ;;
    *) send desktop "$r" ;;
  esac
}

random_event() {
  roll 100
  if ((r < 22)); then key_event
  elif ((r < 28)); then hold_event
  elif ((r < 33)); then type_event
  elif ((r < 49)); then click_event
  elif ((r < 54)); then double_click_event
  elif ((r < 64)); then drag_event
  elif ((r < 67)); then press_event
  elif ((r < 74)); then wheel_event
  elif ((r < 76)); then resize_event
  elif ((r < 86)); then tool_event
  elif ((r < 93)); then menu_event
  elif ((r < 95)); then document_event
  elif ((r < 99)); then desktop_event
  else pause_event
  fi
  pause 1 8
  nap "$r"
}

# The frame lines since the last check: how many, and the longest interval
# and own work among them (each run's first frame, the start-up's, apart).
longest=0 longest_line="" longest_work=0 longest_work_line="" frames=0 slow=0 images=2 resident=0
: >"$work/slow"
check_frames() {
  local total
  total="$(wc -l <"$log")"
  ((total > seen_lines)) || { new_frames=0; return 0; }
  sed -n "$((seen_lines + 1)),${total}p" "$log" >"$work/chunk"
  seen_lines=$total
  read -r new_frames last_at_new interval work_ms < <(
    awk -v last="$last_at" -v limit="${frame_limit:-1000}" -v slow="$work/slow" '
      /\[brelva::frame\]/ {
        at = ""; idle = 0; own = ""
        # Only the frame-time lines ("… at T idle I …"): "frame drawn at W x H"
        # tells a size, not a time.
        for (i = 1; i < NF; ++i) {
          if ($i == "at" && $(i + 2) == "idle") at = $(i + 1)
          if ($i == "idle") idle = $(i + 1)
          if ($i == "frame" && $(i + 2) ~ /^ms/) own = $(i + 1)
        }
        if (at == "") next
        ++n
        if (last != "") {
          v = at - last - idle
          if (v > longest) { longest = v; line = $0 }
          if (v > limit) print $0 > slow
          # A frame that ran a dialog counts the time the dialog stood in its
          # own work, though the dialog drew frames of its own meanwhile.
          if (own != "" && own + 0 <= v + 1 && own + 0 > work) { work = own + 0; wline = $0 }
        }
        last = at
      }
      /memory: resident/ { for (i = 1; i < NF; ++i) { if ($i == "resident") res = $(i + 1); if ($i == "images,") img = $(i - 1) } }
      END {
        printf "%d %s %.3f %.3f\n", n, last == "" ? "-" : last, longest, work
        print line > (slow ".longest"); print wline > (slow ".work"); print res " " img > (slow ".memory")
      }' "$work/chunk")
  [ "$last_at_new" = - ] || last_at="$last_at_new"
  frames=$((frames + new_frames))
  if awk -v a="$interval" -v b="$longest" 'BEGIN { exit !(a > b) }'; then
    longest=$interval longest_line="$(cat "$work/slow.longest")"
  fi
  if awk -v a="$work_ms" -v b="$longest_work" 'BEGIN { exit !(a > b) }'; then
    longest_work=$work_ms longest_work_line="$(cat "$work/slow.work")"
  fi
  local res img
  read -r res img <"$work/slow.memory" || true
  [ -z "${img:-}" ] || images=$img
  [ -z "${res:-}" ] || ! awk -v a="$res" -v b="$resident" 'BEGIN { exit !(a > b) }' || resident=$res
}

# The run's input and logs where --keep asks, and the end of both on screen.
keep_evidence() {
  [ -z "$keep" ] || { mkdir -p "$keep"; cp "$input" "$work"/log.* "$keep/"; }
  echo "--- the last events sent (of $(wc -l <"$input"); ${replay:-seed $seed}):"
  tail -n 40 "$input"
  echo "--- the end of the editor's log:"
  grep -v '\[brelva::frame\]' "$log" | tail -n 60
}

summary() {
  local what="seed $seed"
  [ -z "$replay" ] || what="replay of $(basename "$replay")"
  echo "$what: $(wc -l <"$input") events in $((SECONDS / 60)) min $((SECONDS % 60)) s, $runs start(s), $restarts after a quit"
  for kind in $(printf '%s\n' "${!sent[@]}" | sort); do printf '  %-13s %6d\n' "$kind" "${sent[$kind]}"; done
  local logs=("$work"/log.*)
  echo "  frames logged $frames; commands run $(cat "${logs[@]}" | grep -c 'execute ' || true);" \
    "sheets shown $(cat "${logs[@]}" | grep -c 'sheet shown' || true);" \
    "dialogs shown $(cat "${logs[@]}" | grep -c 'dialog shown' || true);" \
    "menus shown $(cat "${logs[@]}" | grep -c 'menu shown' || true)"
  echo "  desktop events:$(for a in $(printf '%s\n' "${!desktop_done[@]}" | sort); do printf ' %s %d' "$a" "${desktop_done[$a]}"; done);" \
    "X errors logged $(cat "${logs[@]}" | grep -c 'X error ignored' || true);" \
    "pastes unanswered $(cat "${logs[@]}" | grep -c 'did not answer' || true)"
  echo "  tools used: $(cat "${logs[@]}" | grep -o 'execute Tool(Select([A-Za-z]*))' | sed 's/.*(\(.*\)))/\1/' | sort -u | tr '\n' ' ')"
  echo "  largest resident memory ${resident} MiB"
  echo "  longest frame $longest ms: $longest_line"
  echo "  longest own work of a frame $longest_work ms: $longest_work_line"
  echo "  frames over ${frame_limit:-1000} ms: $(wc -l <"$work/slow")"
  head -n 20 "$work/slow"
}

# Alive and drawing: a clean exit starts the editor again, any other is an
# abort; no frame for --hang-after seconds is a hang.
check_alive() {
  if ! kill -0 "$pid" 2>/dev/null; then
    local status=0
    wait "$pid" || status=$?
    check_frames
    if [ "$status" = 0 ]; then
      restarts=$((restarts + 1))
      echo "the editor quit cleanly at event $(wc -l <"$input"): started again"
      held=() held_button=""
      start_editor
      return 0
    fi
    echo "ABORT: the editor ended with status $status"
    keep_evidence
    summary
    exit 1
  fi
  check_frames
  if ((new_frames > 0)); then last_frame_seen="$(date +%s)"; return 0; fi
  if (($(date +%s) - last_frame_seen >= hang_after)); then
    echo "HANG: no frame for $hang_after s"
    command -v gdb >/dev/null && timeout 60 gdb -p "$(editor_pid)" -batch -ex 'thread apply all bt' 2>&1 | grep -v '^\[' | head -n 300
    keep_evidence
    summary
    exit 1
  fi
}

start_editor
start_xdotool
end=$((SECONDS + minutes * 60))
next_check=$((SECONDS + 3))
if [ -n "$replay" ]; then
  while IFS=$'\t' read -r kind line; do
    [[ "$kind" == "#"* || -z "$kind" ]] && continue
    read -r -a words <<<"$line"
    send "$kind" "${words[@]}"
    ((SECONDS < next_check)) || { check_alive; next_check=$((SECONDS + 3)); }
  done <"$replay"
else
  while ((SECONDS < end)); do
    random_event
    ((SECONDS < next_check)) || { check_alive; next_check=$((SECONDS + 3)); }
  done
fi
# Whatever is held is let go; the editor must still be up and drawing a few
# seconds on (an abort may follow a long frame).
for key in "${held[@]}"; do send release keyup "$key"; done
[ -z "$held_button" ] || send release mouseup "$held_button"
for step in 1 2 3 4 5 6 7 8; do
  xdotool mousemove --window "$window" $((step * 10)) 300 2>/dev/null || true
  nap 1
  check_alive
done
[ -z "$keep" ] || { mkdir -p "$keep"; cp "$input" "$work"/log.* "$keep/"; }
summary
if [ -n "$frame_limit" ] && [ -s "$work/slow" ]; then
  echo "frames over $frame_limit ms"
  exit 1
fi
