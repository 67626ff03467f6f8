#!/usr/bin/env bash
# Times opening and saving PNG and JPEG against libvips and ImageMagick in the
# same run, on the same 4096 × 4096 photo-like picture.
#
# What is timed: the wall-clock time of one whole process per operation, from
# start to exit, with every file in a tmpfs directory:
#   decode: the PNG or JPEG file is read and decoded into memory
#     vips: `vips avg in.png` (decode, then one sum over the pixels)
#     magick: `convert in.png null:`
#     ours: build/bench/io_compare decode in.png (decode only, nothing written)
#   encode: the picture is read from a raw or .v file and written
#     vips: `vips pngsave in.v out.png` / `vips jpegsave in.v out.jpg --Q 95 --subsample-mode off`
#     magick: `convert -size … -depth 8 rgb:in.raw out.png` / `-quality 95 -sampling-factor 1x1 out.jpg`
#     ours: io_compare png|jpeg in.raw 4096 out (Auto-detect PNG, JPEG quality 95 without subsampling)
# Our PNG writer always uses deflate level 1 with the Sub filter on every row,
# so the PNG encode rows give the others the same: `vips pngsave --compression 1
# --filter sub` and ImageMagick's `-quality 11` (level 1, filter 1 = Sub). A
# second row shows vips and ImageMagick at their defaults (level 6, vips: no
# filter, ImageMagick: adaptive), which is different work from ours.
# io_compare also prints the codec's time alone, decoding into memory or
# encoding from it; it is shown in brackets. Decoding writes nothing on any
# side: `vips avg in.png` decodes every pixel into memory and sums them, and
# ImageMagick decodes into `null:`. Every ratio is ours ÷ theirs (below 1: we
# are faster).
# The files decoded are written by vips, so no side decodes its own output.
# Each command runs RUNS times (default 5); the median is reported.
#
# With OTHER=path/to/io_compare, a second io_compare (say an older build) is
# timed in the same run on the same files, shown as "other".
# With NO_MAGICK=1, ImageMagick is left out (its default PNG encode is slow).
# With BIG=8000, a last row opens an 8000 × 8000 PNG (written by vips).
#
#   bench/compare/io_vs_vips.sh [BUILD_DIR]
set -euo pipefail

if ! command -v vips > /dev/null; then
  echo "vips is not installed. Install it by hand with:" >&2
  echo "  sudo apt-get install -y --no-install-recommends libvips-tools" >&2
  exit 1
fi
# A shell stand-in for convert may come first on PATH; the real one is in /usr/bin.
magick=/usr/bin/convert
[[ -x $magick ]] || magick=$(command -v convert || true)
[[ -n ${NO_MAGICK:-} ]] && magick=

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
tool=$build/bench/io_compare
if [[ ! -x $tool ]]; then
  echo "$tool is missing; build it with: cmake --build $build --target io_compare" >&2
  exit 1
fi

runs=${RUNS:-5}
size=4096
scratch_parent=/dev/shm
[[ -d $scratch_parent && -w $scratch_parent ]] || scratch_parent=${TMPDIR:-/tmp}
work=$(mktemp -d "$scratch_parent/io_vs_vips.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$tool" make $size "$work/in.raw"
vips rawload "$work/in.raw" "$work/in.v" $size $size 3
vips copy "$work/in.v" "$work/in.png"
vips jpegsave "$work/in.v" "$work/in.jpg" --Q 95 --subsample-mode off

# Median wall time and median processor time (user + system, which a loaded
# machine inflates far less) in milliseconds of RUNS runs of the command,
# printed as "WALL/CPU".
median_ms() {
  : > "$work/times"
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e %U %S" -o "$work/one" "$@" > /dev/null 2> "$work/last.err"
    cat "$work/one" >> "$work/times"
  done
  local k=$(((runs + 1) / 2))
  printf '%s/%s' "$(awk '{ printf "%.1f\n", $1 * 1000 }' "$work/times" | sort -n | sed -n "${k}p")" \
    "$(awk '{ printf "%.1f\n", ($2 + $3) * 1000 }' "$work/times" | sort -n | sed -n "${k}p")"
}

# Median of io_compare's own "<op> N ms" lines over RUNS runs.
median_codec_ms() {
  : > "$work/codec.times"
  for ((i = 0; i < runs; i++)); do
    "$@" 2>&1 > /dev/null | awk '/ ms$/ && $2 != "cpu" { print $2 }' >> "$work/codec.times"
  done
  sort -n "$work/codec.times" | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] }'
}

ratio() { awk -v a="${1%/*}" -v b="${2%/*}" -v c="${1#*/}" -v d="${2#*/}" 'BEGIN { printf "%.2f/%.2f", a / b, c / d }'; }

# Each time is "wall/cpu" in ms; each ratio "wall ratio/cpu ratio".
row() {
  local title=$1 vips_cmd=$2 magick_cmd=$3 ours_cmd=$4
  local v m o c other=""
  v=$(median_ms $vips_cmd)
  if [[ -n $magick ]]; then m=$(median_ms $magick_cmd); else m=nan/nan; fi
  if [[ -n ${OTHER:-} ]]; then
    local ot
    ot=$(median_ms ${ours_cmd/#$tool/$OTHER})
    other=$(printf '   other %15s   other/vips %9s' "$ot" "$(ratio "$ot" "$v")")
  fi
  o=$(median_ms $ours_cmd)
  c=$(median_codec_ms $ours_cmd)
  printf '%-32s vips %15s   magick %15s   ours %15s [%7.1f]   ours/vips %9s   ours/magick %9s%s\n' \
    "$title" "$v" "$m" "$o" "$c" "$(ratio "$o" "$v")" "$(ratio "$o" "$m")" "$other"
}

magick_version=none
[[ -n $magick ]] && magick_version=$($magick -version | head -1 | cut -d' ' -f2-3)
echo "times are wall/processor ms; vips $(vips --version | sed 's/^vips-//'), ImageMagick $magick_version, $(nproc) processors, median of $runs runs"
echo "files: PNG $(stat -c %s "$work/in.png") bytes, JPEG $(stat -c %s "$work/in.jpg") bytes; vips start-up alone: $(median_ms vips --version) ms"
row "PNG decode" "vips avg $work/in.png" "$magick $work/in.png null:" "$tool decode $work/in.png"
row "JPEG decode" "vips avg $work/in.jpg" "$magick $work/in.jpg null:" "$tool decode $work/in.jpg"
row "PNG encode (level 1, Sub: same)" "vips pngsave $work/in.v $work/out.png --compression 1 --filter sub" \
  "$magick -size ${size}x$size -depth 8 rgb:$work/in.raw -quality 11 $work/out.png" \
  "$tool png $work/in.raw $size $work/out.png"
row "PNG encode (theirs at default)" "vips pngsave $work/in.v $work/out.png" \
  "$magick -size ${size}x$size -depth 8 rgb:$work/in.raw $work/out.png" "$tool png $work/in.raw $size $work/out.png"
row "JPEG encode (Q95 4:4:4)" "vips jpegsave $work/in.v $work/out.jpg --Q 95 --subsample-mode off" \
  "$magick -size ${size}x$size -depth 8 rgb:$work/in.raw -quality 95 -sampling-factor 1x1 $work/out.jpg" \
  "$tool jpeg $work/in.raw $size $work/out.jpg"
if [[ -n ${BIG:-} ]]; then
  "$tool" make "$BIG" "$work/big.raw"
  vips rawload "$work/big.raw" "$work/big.v" "$BIG" "$BIG" 3
  vips copy "$work/big.v" "$work/big.png"
  rm -f "$work/big.raw" "$work/big.v"
  magick=/usr/bin/convert
  [[ -x $magick ]] || magick=$(command -v convert || true)
  row "PNG decode ${BIG} × ${BIG}" "vips avg $work/big.png" "$magick $work/big.png null:" "$tool decode $work/big.png"
fi
