#!/usr/bin/env bash
# What a start screen full of large recent files costs: the real program in an
# X server (Xvfb), started without a file, its recent list holding `DOCS`
# (5) layered documents of 16 layers of 4096 × 4096 (1 GiB of pixels each)
# and `PICTURES` (5) photo-like 8000 × 8000 JPEGs (`KIND=png` for PNGs), all
# in the page cache. Once every card has its picture (the log's "recent file
# picture made" or "failed" for each) and `SETTLE` seconds (1) have passed,
# it reads the process's peak resident memory and its processor time (user +
# system) and prints them beside those of a start whose recent list is empty:
# the difference is what the cards cost. Programs alternate round after
# round (`ROUNDS`, 3); medians per program.
#
#   taskset -c 6,7 bench/brelva-ui/recent_start.sh OLD/src/brelva NEW/src/brelva
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
rounds="${ROUNDS:-3}"
docs="${DOCS:-5}"
pictures="${PICTURES:-5}"
kind="${KIND:-jpeg}"
settle="${SETTLE:-1}"
maker="${MAKER:-$here/../../build/bench/io_compare}"
[ "$#" -gt 0 ] || { echo "usage: $0 BRELVA [BRELVA ...]"; exit 1; }
. "$here/need_programs.sh"
need_programs "$@" "$maker"

in_x_server "$0" "$@"

work="$(mktemp -d "${TMPDIR:-/tmp}/recent_start.XXXXXX")"
pid=""
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
echo "making one 16-layer 4096 × 4096 document and one 8000 × 8000 $kind" >&2
"$maker" brv-make 4096 16 "$work/doc.brv" 2>/dev/null
"$maker" make 8000 "$work/big.raw" >/dev/null
ext=jpg
[ "$kind" = png ] && ext=png
"$maker" "$kind" "$work/big.raw" 8000 "$work/big.$ext" >/dev/null 2>&1
rm -f "$work/big.raw"
# Each recent entry a path of its own; hard links share the bytes.
list=()
for i in $(seq "$docs"); do ln "$work/doc.brv" "$work/doc$i.brv"; list+=("$work/doc$i.brv"); done
for i in $(seq "$pictures"); do ln "$work/big.$ext" "$work/big$i.$ext"; list+=("$work/big$i.$ext"); done
cat "${list[@]}" >/dev/null
count=${#list[@]}

# A settings record of the recent list alone: the editor takes its defaults
# for the rest.
write_config() {
  local dir=$1
  shift
  mkdir -p "$dir/brelva"
  {
    printf '(recent:['
    local first=1
    for path in "$@"; do
      [ "$first" = 1 ] || printf ','
      first=0
      printf '"%s"' "$path"
    done
    printf '])'
  } >"$dir/brelva/brelva.settings"
}

kib() { awk -v field="$1:" '$1 == field { print $2 }' "/proc/$pid/status"; }
# User + system processor time of the process in milliseconds.
cpu_ms() { awk -v tick="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) * 1000 / tick }' "/proc/$pid/stat"; }

# One start of program $1 with the config folder $2 expecting $3 cards:
# prints "peak-KiB cpu-ms", or "failed".
one_start() {
  : >"$work/log"
  XDG_CONFIG_HOME="$2" XDG_CACHE_HOME="$work/cache" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" \
    SPDLOG_LEVEL="info,brelva::files=debug" "$1" 2>"$work/log" &
  pid=$!
  local result=failed
  for _ in $(seq 1200); do
    if grep -q 'first frame drawn' "$work/log" &&
      [ "$(grep -c 'recent file picture' "$work/log" || true)" -ge "$3" ]; then
      sleep "$settle"
      result="$(kib VmHWM) $(cpu_ms)"
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  echo "$result"
}

write_config "$work/full" "${list[@]}"
write_config "$work/empty"
median() { sort -n | awk '{ t[NR] = $1 } END { if (NR) print t[int((NR + 1) / 2)] }'; }
declare -A peaks cpus base_peaks base_cpus
# An untimed start fills the font cache as a first start does.
one_start "$1" "$work/empty" 0 >/dev/null
for round in $(seq "$rounds"); do
  for program in "$@"; do
    read -r bp bc <<<"$(one_start "$program" "$work/empty" 0)"
    read -r fp fc <<<"$(one_start "$program" "$work/full" "$count")"
    echo "round $round $program: empty list peak $((bp / 1024)) MiB cpu ${bc} ms; $count recent peak" \
      "$((fp / 1024)) MiB cpu ${fc} ms; added $(((fp - bp) / 1024)) MiB $((fc - bc)) ms" >&2
    peaks[$program]+="$((fp - bp)) "
    cpus[$program]+="$((fc - bc)) "
  done
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg); $docs documents, $pictures ${kind}s; median added by the cards:"
for program in "$@"; do
  printf '  %s: %s MiB peak, %s ms processor\n' "$program" \
    "$(($(tr ' ' '\n' <<<"${peaks[$program]}" | grep -v '^$' | median) / 1024))" \
    "$(tr ' ' '\n' <<<"${cpus[$program]}" | grep -v '^$' | median)"
done
