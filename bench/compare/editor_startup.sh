#!/usr/bin/env bash
# Start-up of the editor beside GIMP and Krita from Debian, under one X server:
# the milliseconds from the launch until the main window is shown with no
# file, and until the opened file is shown with a 4096 × 4096 PNG. The rounds,
# pinning and figures are those of harness.sh (the X server runs on the pinned
# cores too); peak memory is the main process's at the moment the clock stops.
#
# When the clock stops:
#   no file:  when the main window maps: ours titled "Brelva", GIMP "GNU Image
#             Manipulation Program" (its docks are still empty then), Krita's
#             window of class "krita" (its title is not found by name before a
#             file is open);
#   the file: when a visible window's title carries the file's name. Each
#             program sets it once the file is open: ours after the first frame
#             that draws it (the canvas fills in over the next frames), GIMP on
#             the image's window ("[name] (imported)… – GIMP"), Krita with the
#             document's size in it ("name.png (64.0 MiB) — Krita"), at times
#             while it still shows its welcome page: Krita offers no "file
#             shown" signal and its figure may stop early. SHOTS=DIR keeps a
#             screenshot taken right after each program's first stop (the
#             warm-up round's), to see what each had drawn by then.
# What differs: GIMP and Krita load brushes, fonts, plug-ins and resources that
# ours has not got; ours starts with fewer panels. Splash screens are off
# (GIMP --no-splash, Krita --nosplash).
#
# Every program has a configuration folder of its own, prepared once before
# the timed rounds by one untimed start that opens the file and quits (the
# first-run work: font caches, resource databases, default settings), then
# kept for every round, as on any later start. Each program is started in a
# session of its own and ended by its id, with Ctrl+Q first and then the
# signals, so its helper processes end with it.
#
#   bench/compare/editor_startup.sh [BUILD_DIR]
#   SHOTS=/tmp/shots ROUNDS=3 bench/compare/editor_startup.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/harness.sh"
harness_begin "$0" "$@"

if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$@"
fi

build=${1:-$here/../../build}
brelva=$build/src/brelva
[[ -x $brelva ]] || { echo "build the editor first: $brelva is missing"; exit 1; }
for tool in xdotool import; do
  command -v $tool >/dev/null || { echo "$tool is missing (bench/compare/install-peers installs it)"; exit 1; }
done
gimp=- krita=-
peer_available GIMP gimp gimp && gimp=gimp
peer_available Krita krita krita && krita=krita

work=$(mktemp -d)
trap 'rm -rf "$work" "$HARNESS_DIR"' EXIT
file=$work/startup-4096.png
/usr/bin/convert -size 4096x4096 gradient:red-blue "PNG32:$file"

# Starts the program in its own session with its prepared folders; sets PID.
# The runtime folder is its own too: a shared one lets a start find the
# single-instance socket of another program's run (Krita then aborts).
launch() {
  local home=$1
  shift
  mkdir -p -m 700 "$home/runtime"
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache XDG_DATA_HOME=$home/data \
    XDG_RUNTIME_DIR=$home/runtime setsid "$@" >"$home/out.log" 2>&1 &
  PID=$!
}

# Ends the session the program leads: Ctrl+Q to its window first (a clean
# quit keeps its configuration whole), then TERM and KILL to every process
# still in the session, by id.
end_session() {
  local sid=$1 window=${2:-} signal pids
  if [[ -n $window ]]; then
    xdotool windowfocus "$window" key --clearmodifiers ctrl+q 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$sid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  for signal in TERM KILL; do
    pids=$(ps -eo pid=,sid= | awk -v s="$sid" '$2 == s { print $1 }')
    [[ -n $pids ]] || break
    # shellcheck disable=SC2086  # a list of ids
    kill -s $signal $pids 2>/dev/null || true
    for _ in $(seq 30); do
      [[ -n $(ps -eo sid= | awk -v s="$sid" '$1 == s') ]] || break
      sleep 0.1
    done
  done
  wait "$sid" 2>/dev/null || true
}

# The harness's runner for one start: "HOME|PATTERN|SHOT|program args…".
# HARNESS_MS is the time until a visible window's title matches PATTERN.
run_to_window() {
  local home pattern shot command
  IFS='|' read -r home pattern shot command <<<"$1"
  local -a words
  eval "words=($command)"
  local t0 t1 window="" limit
  t0=$EPOCHREALTIME
  launch "$home" "${words[@]}"
  limit=$(awk -v t="$t0" -v l="$LIMIT_S" 'BEGIN { printf "%d", t + l }')
  HARNESS_STATUS=0
  while :; do
    if [[ $pattern == class:* ]]; then
      window=$(xdotool search --onlyvisible --class "${pattern#class:}" 2>/dev/null | head -1) || true
    else
      window=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -1) || true
    fi
    [[ -z $window ]] || break
    if ! kill -0 "$PID" 2>/dev/null; then
      HARNESS_STATUS=0
      wait "$PID" 2>/dev/null || HARNESS_STATUS=$?
      ((HARNESS_STATUS != 0 && HARNESS_STATUS != 124)) || HARNESS_STATUS=1
      break
    fi
    if ((${EPOCHREALTIME%.*} >= limit)); then
      HARNESS_STATUS=124
      break
    fi
    sleep 0.01
  done
  t1=$EPOCHREALTIME
  HARNESS_MS=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
  HARNESS_KIB=$(awk '/^VmHWM/ { print $2 }' "/proc/$PID/status" 2>/dev/null || echo 0)
  [[ $HARNESS_KIB =~ ^[0-9]+$ ]] || HARNESS_KIB=0
  if [[ -n $window && -n ${SHOTS:-} && -n $shot && ! -e $SHOTS/$shot.png ]]; then
    mkdir -p "$SHOTS"
    import -window root "$SHOTS/$shot.png"
  fi
  if [[ $HARNESS_STATUS != 0 ]]; then
    # A status above 128 is a signal's number plus 128 (134: it aborted).
    echo "ended before its window showed; last line: $(grep . "$home/out.log" | tail -1)" >"$HARNESS_DIR/err"
  fi
  end_session "$PID" "$window"
}

# One untimed start with the file, which does the first-run work, then a quit.
prepare() {
  local name=$1 home=$work/home-$1 saved=$LIMIT_S
  shift
  mkdir -p "$home"
  LIMIT_S=600
  run_to_window "$home|startup-4096||$* $file"
  LIMIT_S=$saved
  echo "$name: configuration prepared in $(awk -v m="$HARNESS_MS" 'BEGIN { printf "%.1f", m / 1000 }') s" \
    "(status $HARNESS_STATUS, first start with the file)"
}

# The side of one program: "-" when it is missing.
side() {
  local name=$1 present=$2 pattern=$3 shot=$4
  shift 4
  if [[ $present == - ]]; then echo -; else echo "$work/home-$name|$pattern|$shot|$*"; fi
}

prepare ours "$brelva"
[[ $gimp == - ]] || prepare gimp gimp --no-splash
[[ $krita == - ]] || prepare krita krita --nosplash
echo "GIMP $([[ $gimp == - ]] && echo - || gimp --version | awk '{ print $NF }');" \
  "Krita $([[ $krita == - ]] && echo - || dpkg-query -W -f '${Version}' krita 2>/dev/null)"
echo

HARNESS_RUNNER=run_to_window
harness_compare "No file: until the main window is shown" \
  "GIMP and Krita load brushes, fonts, plug-ins and resources ours has not got. The clock stops when the window
  maps: GIMP's docks are still empty then, so its figure stops before its window is complete" \
  ours "$(side ours "$brelva" '^Brelva$' ours-nofile "$brelva")" \
  gimp "$(side gimp $gimp '^GNU Image Manipulation Program$' gimp-nofile gimp --no-splash)" \
  krita "$(side krita $krita class:krita krita-nofile krita --nosplash)"
harness_compare "4096 × 4096 PNG: until the window's title carries the opened file" \
  "GIMP and Krita load brushes, fonts, plug-ins and resources ours has not got. No title waits for a finished
  canvas: ours's changes with the first frame that draws the picture, which fills in over the next frames; GIMP's
  comes with its image window; Krita's can carry the file's name while it still shows its welcome page, so Krita
  cannot signal \"file shown\" and its figure may stop before the file is shown" \
  ours "$(side ours "$brelva" startup-4096 ours-file "$brelva" "$file")" \
  gimp "$(side gimp $gimp startup-4096 gimp-file gimp --no-splash "$file")" \
  krita "$(side krita $krita startup-4096 krita-file krita --nosplash "$file")"
