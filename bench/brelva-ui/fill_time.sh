#!/usr/bin/env bash
# How long the canvas takes to show a freshly opened image whole at fit: the
# real program in an X server (Xvfb, so Mesa draws on the CPU), started with an
# 8000 × 8000 PNG, with a 20-layer 4096 × 4096 document and (FILES=brv100) with
# a 100-layer 2048 × 2048 one. The time runs from
# the log line that reports the document open (its pixels are there) to the
# canvas's "complete" line; a build without that line is timed to its last
# frame, since the canvas asks for frames until its tiles are all drawn.
# Binaries alternate, round after round, so a busy machine weighs on all alike:
#
#   taskset -c 4,5 bench/brelva-ui/fill_time.sh OLD/src/brelva NEW/src/brelva
#   ROUNDS=5 FILES="png" bench/brelva-ui/fill_time.sh build/src/brelva
#
# Prints one line per run and the median per binary and file, in seconds.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
rounds="${ROUNDS:-3}"
files="${FILES:-png brv}"
maker="${MAKER:-$here/../../build/bench/io_compare}"
[ "$#" -gt 0 ] || { echo "usage: $0 BRELVA [BRELVA ...]"; exit 1; }
. "$here/need_programs.sh"
need_programs "$@" "$maker"

in_x_server "$0" "$@"

work="$(mktemp -d)"
pid=""
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for file in $files; do
  case "$file" in
    png)
      echo "making the 8000 × 8000 PNG" >&2
      "$maker" make 8000 "$work/big.raw" >/dev/null
      "$maker" png "$work/big.raw" 8000 "$work/big.png" >/dev/null
      rm -f "$work/big.raw"
      ;;
    brv)
      echo "making the 20-layer 4096 × 4096 document" >&2
      "$maker" brv-make 4096 20 "$work/layers.brv" >/dev/null
      ;;
    brv100)
      echo "making the 100-layer 2048 × 2048 document" >&2
      "$maker" brv-make 2048 100 "$work/layers100.brv" >/dev/null
      ;;
    *) echo "unknown file kind $file (png, brv, brv100)"; exit 1 ;;
  esac
done

# Seconds since midnight of a log line's "[date hh:mm:ss.mmm]" stamp.
stamp() { sed -n 's/^\[[0-9-]* \([0-9:.]*\)\].*/\1/p' | head -n 1 | awk -F: '{ printf "%.3f", $1 * 3600 + $2 * 60 + $3 }'; }

# One run: prints "open→complete" in seconds, or "never".
run_one() {
  local program="$1" path="$2" log="$work/log"
  : >"$log"
  XDG_CONFIG_HOME="$work/config-$RANDOM" SPDLOG_LEVEL="info,brelva::frame=trace,brelva::canvas=debug" \
    "$program" "$path" 2>"$log" &
  pid=$!
  local opened="" done_at="" quiet=0 frames=0
  for _ in $(seq 600); do
    sleep 0.1
    [ -n "$opened" ] || opened="$(grep 'brelva::files.*opened' "$log" | stamp || true)"
    [ -n "$opened" ] || continue
    if grep -q 'canvas.*complete' "$log"; then
      done_at="$(grep 'canvas.*complete' "$log" | tail -n 1 | stamp)"
      # A later line may follow once the thumbnails or the first tiles settle; wait a moment.
      sleep 1
      done_at="$(grep 'canvas.*complete' "$log" | tail -n 1 | stamp)"
      break
    fi
    # No complete line: the last frame once frames stopped for 4 s.
    local now; now="$(grep -c 'frame [0-9.]* ms' "$log" || true)"
    if [ "$now" = "$frames" ]; then quiet=$((quiet + 1)); else quiet=0; frames="$now"; fi
    if [ "$quiet" -ge 40 ]; then
      done_at="$(grep 'frame [0-9.]* ms' "$log" | tail -n 1 | stamp)"
      break
    fi
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  if [ -n "$opened" ] && [ -n "$done_at" ]; then
    awk -v a="$opened" -v b="$done_at" 'BEGIN { printf "%.3f", b - a }'
  else
    echo never
  fi
}

declare -A results
for round in $(seq "$rounds"); do
  for file in $files; do
    path="$work/big.png"
    [ "$file" = brv ] && path="$work/layers.brv"
    [ "$file" = brv100 ] && path="$work/layers100.brv"
    for program in "$@"; do
      t="$(run_one "$program" "$path")"
      echo "round $round  $file  $program  $t"
      results["$program $file"]+="$t "
    done
  done
done
echo "medians (s, open → complete at fit):"
for file in $files; do
  for program in "$@"; do
    echo "${results["$program $file"]}" | tr ' ' '\n' | grep -v '^$' | sort -n |
      awk -v name="$file  $program" '{ t[NR] = $1 } END { printf "  %-5s %s\n", "", name " " t[int((NR + 1) / 2)] }'
  done
done
