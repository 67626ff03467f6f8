#!/usr/bin/env bash
# Start-up time of the editor beside two other editors from Debian, in one
# run, under one X server: from the launch until the program's main window is
# mapped, with no file and with a 4096 × 4096 PNG. For Brelva the first drawn
# frame is shown too (its log). Run by hand:
#
#   bench/compare/editor_startup.sh          # BUILD_DIR=build, 5 runs each
#   RUNS=9 bench/compare/editor_startup.sh
#   WINDOW_LIMIT_S=300 bench/compare/editor_startup.sh   # seconds to wait for a window (default 120)
#
# Installs `gimp` and `krita` from Debian when they are missing (they are not
# project dependencies) and runs the whole bench inside xvfb-run when no
# display is set. Splash screens are switched off on both, so the window that
# counts is the main one. Every figure is the median of RUNS runs, in
# milliseconds; each program starts from a fresh configuration folder of its
# own every run, as on a first start after installing.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../../build}"
runs="${RUNS:-5}"
brelva="$build/src/brelva"
[ -x "$brelva" ] || { echo "build the editor first: $brelva is missing"; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

missing=()
command -v gimp >/dev/null || missing+=(gimp)
command -v krita >/dev/null || missing+=(krita)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v convert >/dev/null || missing+=(imagemagick)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]} from Debian"
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
convert -size 4096x4096 gradient:red-blue "PNG32:$work/large.png"

now_ms() { date +%s%3N; }

# Runs the command with a fresh configuration and prints the milliseconds
# until a visible window whose name matches the pattern is mapped.
time_to_window() {
  local pattern="$1"; shift
  local home="$work/home"
  rm -rf "$home"; mkdir -p "$home"
  local start; start="$(now_ms)"
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
    "$@" >"$work/out.log" 2>&1 &
  local pid=$!
  local found="" limit=$((start + ${WINDOW_LIMIT_S:-120} * 1000))
  while [ "$(now_ms)" -lt "$limit" ]; do
    if xdotool search --onlyvisible --name "$pattern" >/dev/null 2>&1; then found=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.005
  done
  local end; end="$(now_ms)"
  # Brelva's first drawn frame is logged after its window maps.
  if [ -n "$found" ] && [ -n "${WAIT_LOG:-}" ]; then
    for _ in $(seq 2000); do
      grep -q "$WAIT_LOG" "$work/out.log" && break
      sleep 0.005
    done
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pkill -f "$home" 2>/dev/null || true
  [ -n "$found" ] || { echo "no window for $*" >&2; tail -5 "$work/out.log" >&2; echo "-"; return; }
  echo $((end - start))
}

# Brelva logs the time from process start to its first drawn frame.
first_frame_ms() {
  { grep -o 'first frame drawn +[0-9]* ms' "$work/out.log" | grep -o '[0-9]*' | tail -1; } || true
}

median() { sort -n | awk '{ a[NR] = $1 } END { if (NR == 0) print "-"; else print a[int((NR + 1) / 2)] }'; }

measure() {
  local label="$1" pattern="$2"; shift 2
  local times=() frames=()
  for _ in $(seq "$runs"); do
    times+=("$(time_to_window "$pattern" "$@")")
    if [ "$label" = Brelva ]; then frames+=("$(first_frame_ms)"); fi
  done
  local window_ms; window_ms="$(printf '%s\n' "${times[@]}" | { grep -v -- - || true; } | median)"
  local frame_ms="-"
  if [ ${#frames[@]} -gt 0 ]; then frame_ms="$(printf '%s\n' "${frames[@]}" | { grep . || true; } | median)"; fi
  printf '%-8s %-10s %12s %14s\n' "$label" "$file_label" "$window_ms" "$frame_ms"
}

printf '%-8s %-10s %12s %14s\n' program file "window (ms)" "first frame"
for file in none large; do
  args=(); file_label="no file"
  if [ "$file" = large ]; then args=("$work/large.png"); file_label="4096² PNG"; fi
  SPDLOG_LEVEL=info WAIT_LOG='first frame drawn' measure Brelva 'Brelva' "$brelva" "${args[@]}"
  measure GIMP 'GNU Image Manipulation Program|GIMP' gimp --no-splash "${args[@]}"
  measure Krita 'Krita' krita --nosplash "${args[@]}"
done
