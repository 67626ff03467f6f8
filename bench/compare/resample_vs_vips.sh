#!/usr/bin/env bash
# Times surface resizing against libvips in the same run, on the same data.
#
# What is timed: the wall-clock time of one whole process per operation, from
# start to exit. Each side reads a 4096 × 4096, 4-byte-per-pixel image from an
# uncompressed file in a tmpfs directory and writes its result there:
#   vips:  reads an uncompressed TIFF (its fastest input here; a memory-mapped
#          .v input makes `vips shrink` about twice as slow) and writes its
#          native .v format, e.g. `vips shrink in.tif out.v 4 4`
#   ours:  raw pixels through build/bench/resample_compare (read, resize, write)
# So both sides pay process start-up and file I/O; `vips copy in.tif out.v`
# shows vips's floor for that. Our helper also prints its in-memory resize
# time alone ("resize only").
# Each command runs RUNS times (default 5); the median is reported, with
# ours ÷ vips (below 1: we are faster).
# The bicubic reduction is different work on the two sides: vips resize
# reduces with an antialiasing kernel that widens with the scale, ours samples
# the plain 4 × 4 bicubic kernel; its row is marked so.
#
#   bench/compare/resample_vs_vips.sh [BUILD_DIR]
set -euo pipefail

if ! command -v vips > /dev/null; then
  echo "vips is not installed. Install it by hand with:" >&2
  echo "  sudo apt-get install -y --no-install-recommends libvips-tools" >&2
  exit 1
fi

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
tool=$build/bench/resample_compare
if [[ ! -x $tool ]]; then
  echo "$tool is missing; build it with: cmake --build $build --target resample_compare" >&2
  exit 1
fi

runs=${RUNS:-5}
size=4096
scratch_parent=/dev/shm
[[ -d $scratch_parent && -w $scratch_parent ]] || scratch_parent=${TMPDIR:-/tmp}
work=$(mktemp -d "$scratch_parent/resample_vs_vips.XXXXXX")
trap 'rm -rf "$work"' EXIT

head -c $((size * size * 4)) /dev/urandom > "$work/in.raw"
vips rawload "$work/in.raw" "$work/in.v" $size $size 4
vips copy "$work/in.v" "$work/in.tif"

# Median wall time in milliseconds of RUNS runs of the command; stderr of the last run kept in $work/last.err.
median_ms() {
  local times=()
  for ((i = 0; i < runs; i++)); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" 2> "$work/last.err" > /dev/null
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] / 1000 }'
}

# Median of the helper's own "resize N ms" lines over RUNS runs.
median_resize_ms() {
  local times=()
  for ((i = 0; i < runs; i++)); do
    "$@" 2>&1 > /dev/null | awk '/^resize/ { print $2 }' >> "$work/resize.times"
  done
  sort -n "$work/resize.times" | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] }'
  rm -f "$work/resize.times"
}

compare() {
  local title=$1 vips_cmd=$2 ours_cmd=$3 note=${4:-}
  local v o r
  v=$(median_ms $vips_cmd)
  o=$(median_ms $ours_cmd)
  r=$(median_resize_ms $ours_cmd)
  printf '%-48s vips %8.1f ms   ours %8.1f ms (resize only %7.1f ms)   ours/vips %5.2f%s\n' \
    "$title" "$v" "$o" "$r" "$(awk -v a="$o" -v b="$v" 'BEGIN { printf "%.2f", a / b }')" "$note"
}

echo "vips $(vips --version | sed 's/^vips-//'), $(nproc) processors, median of $runs runs, files in $work"
vips_start=$(median_ms vips --version)
echo "vips start-up alone (vips --version): $vips_start ms; vips copy in.tif out.v: $(median_ms vips copy "$work/in.tif" "$work/out.v") ms"
compare "area average 4096² → 1024² (vips shrink 4)" \
  "vips shrink $work/in.tif $work/out.v 4 4" \
  "$tool $work/in.raw $size $size $work/out.raw 1024 1024 best"
compare "bicubic 4096² → 8192² (vips resize 2 cubic)" \
  "vips resize $work/in.tif $work/out.v 2 --kernel cubic" \
  "$tool $work/in.raw $size $size $work/out.raw 8192 8192 bicubic"
compare "bicubic 4096² → 1024² (vips resize 0.25 cubic)" \
  "vips resize $work/in.tif $work/out.v 0.25 --kernel cubic" \
  "$tool $work/in.raw $size $size $work/out.raw 1024 1024 bicubic" \
  "   DIFFERENT WORK: vips antialiases the reduction"
