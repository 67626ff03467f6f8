#!/usr/bin/env bash
# Times opening a 20-layer 4096 × 4096 native document in a fresh process on
# one core against `zstd -d -T1` of the same pixel bytes into tmpfs, and
# prints the open's peak memory beside the document's pixel bytes.
#
# Both sides decompress the same amount of zstd level-3 data: every layer and
# mask block of the document, concatenated and compressed as one stream. The
# files live in a tmpfs folder and are in the page cache.
#
#   bench/compare/brv_open_vs_zstd.sh [BUILD_DIR] [CORE]
# With OTHER=path/to/io_compare, a second io_compare (say an older build) is
# timed in the same run, for a before-and-after row.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
core=${2:-7}
tool=$build/bench/io_compare
[[ -x $tool ]] || { echo "$tool is missing; build it with: cmake --build $build --target io_compare" >&2; exit 1; }
runs=${RUNS:-3}
scratch_parent=/dev/shm
[[ -d $scratch_parent && -w $scratch_parent ]] || scratch_parent=${TMPDIR:-/tmp}
work=$(mktemp -d "$scratch_parent/brv_open.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$tool" brv-make 4096 20 "$work/doc.brv" 2> /dev/null
mkdir "$work/blocks"
"$tool" brv-layers "$work/doc.brv" "$work/blocks" 2> /dev/null
cat "$work"/blocks/*.raw > "$work/blocks.all"
rm -rf "$work/blocks"
zstd -3 -T1 -q -f "$work/blocks.all" -o "$work/blocks.zst"
rm -f "$work/blocks.all"

# Median of RUNS: wall seconds and processor seconds (user + system) of the command.
measure() {
  : > "$work/times"
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e %U %S %M" -o "$work/one" taskset -c "$core" "$@" > /dev/null 2> "$work/err"
    cat "$work/one" >> "$work/times"
    rm -f "$work/out"
  done
  local k=$(((runs + 1) / 2))
  printf '%s %s %s' "$(awk '{ print $1 }' "$work/times" | sort -n | sed -n "${k}p")" \
    "$(awk '{ print $2 + $3 }' "$work/times" | sort -n | sed -n "${k}p")" \
    "$(awk '{ print int($4 / 1024) }' "$work/times" | sort -n | sed -n "${k}p")"
}

echo "document $(stat -c %s "$work/doc.brv") bytes; zstd stream $(stat -c %s "$work/blocks.zst") bytes; core $core; median of $runs"
read -r zw zc _ <<< "$(measure zstd -d -T1 -q -f "$work/blocks.zst" -o "$work/out")"
printf '%-22s wall %6.2f s   cpu %6.2f s\n' "zstd -d -T1 to tmpfs" "$zw" "$zc"
row() {
  local name=$1 bin=$2 w c m
  read -r w c m <<< "$(measure "$bin" brv-open "$work/doc.brv")"
  printf '%-22s wall %6.2f s   cpu %6.2f s   peak %5d MiB   wall/zstd %4.2f   cpu/zstd %4.2f   (%s)\n' "$name" "$w" "$c" "$m" \
    "$(awk -v a="$w" -v b="$zw" 'BEGIN { print a / b }')" "$(awk -v a="$c" -v b="$zc" 'BEGIN { print a / b }')" \
    "$(grep -h peak "$work/err" || true)"
}
[[ -n ${OTHER:-} ]] && row "other io_compare" "$OTHER"
row "io_compare brv-open" "$tool"
