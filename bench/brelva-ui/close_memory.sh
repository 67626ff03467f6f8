#!/usr/bin/env bash
# The memory a closed picture leaves behind, in the real program in an X
# server (Xvfb, so Mesa draws on the CPU): a fresh editor started with a
# 6000 × 4000 PNG (`WIDTH`, `HEIGHT`: 24 megapixels) reads its resident memory
# once the canvas and the layer thumbnails show the picture whole, closes it
# with Ctrl+W and reads it again `WAIT` seconds (10) later, then a second time
# `WAIT` seconds after that. Programs alternate, round after round (`ROUNDS`,
# 3), so a busy machine weighs on all alike:
#
#   taskset -c 6,7 bench/brelva-ui/close_memory.sh OLD/src/brelva NEW/src/brelva
#
# Prints one line per run (MiB) and the medians per program.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
rounds="${ROUNDS:-3}"
width="${WIDTH:-6000}"
height="${HEIGHT:-4000}"
wait_s="${WAIT:-10}"
[ "$#" -gt 0 ] || { echo "usage: $0 BRELVA [BRELVA ...]"; exit 1; }
. "$here/need_programs.sh"
need_programs "$@"
command -v convert >/dev/null || { echo "ImageMagick's convert is missing"; exit 1; }

in_x_server "$0" "$@"

work="$(mktemp -d)"
pid=""
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
echo "making the $width × $height PNG" >&2
# Noise over a gradient: a picture that compresses about as a photograph does.
convert -size "${width}x${height}" gradient:navy-orange \( -size "${width}x${height}" xc:gray50 +noise Random \) \
  -compose blend -define compose:args=30 -composite -depth 8 "PNG24:$work/big.png"

kib() { awk -v field="$1:" '$1 == field { print $2 }' "/proc/$pid/status"; }
# Waits up to two minutes for a line holding $1 in the log.
wait_for() {
  for _ in $(seq 1200); do
    grep -q "$1" "$work/log" && return 0
    sleep 0.1
  done
  echo "never logged \"$1\"" >&2
  return 1
}

# Prints "open closed later" in KiB, or "failed".
run() {
  local config="$work/config-$RANDOM" result=failed window
  : >"$work/log"
  XDG_CONFIG_HOME="$config" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" \
    SPDLOG_LEVEL="info,brelva::canvas=debug,brelva::ui::layers=debug,brelva::app=debug" \
    "$1" "$work/big.png" 2>"$work/log" &
  pid=$!
  if wait_for 'canvas complete' && wait_for 'layer thumbnails complete'; then
    sleep 3
    local open closed later
    open="$(kib VmRSS)"
    window="$(xdotool search --name 'big.png' | head -n 1 || true)"
    if [ -n "$window" ]; then
      xdotool windowfocus --sync "$window" key --window "$window" ctrl+w
      sleep "$wait_s"
      closed="$(kib VmRSS)"
      sleep "$wait_s"
      later="$(kib VmRSS)"
      result="$open $closed $later"
    fi
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  echo "$result"
}

mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ t[NR] = $1 } END { if (NR) print t[int((NR + 1) / 2)] }'; }
declare -A opens closes laters
for round in $(seq "$rounds"); do
  for program in "$@"; do
    read -r open closed later <<<"$(run "$program")"
    if [ "$open" = failed ]; then
      echo "round $round  $program  failed"
      continue
    fi
    echo "round $round  $program  open $(mib "$open") MiB  closed $(mib "$closed") MiB  later $(mib "$later") MiB"
    opens["$program"]+="$open "
    closes["$program"]+="$closed "
    laters["$program"]+="$later "
  done
done
echo "medians:"
for program in "$@"; do
  printf '  %s  open %s MiB  closed %s MiB  later %s MiB\n' "$program" \
    "$(mib "$(median <<<"${opens["$program"]:-}")")" "$(mib "$(median <<<"${closes["$program"]:-}")")" \
    "$(mib "$(median <<<"${laters["$program"]:-}")")"
done
