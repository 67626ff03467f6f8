#!/usr/bin/env bash
# Times Gaussian Blur, Levels, Curves and Auto-Level against libvips, GEGL and
# ImageMagick on the same 4096 × 4096 RGBA image, in one run. Run by hand:
#
#   bench/compare/effects.sh            # BUILD_DIR=build, 3 runs per command
#   RUNS=5 bench/compare/effects.sh
#
# Installs the three tools from Debian when they are missing (they are not
# project dependencies). Our figures come from kyr_effects_bench and cover the
# render alone. The tools are timed as whole commands; each tool's "net" time
# subtracts the same tool's plain copy of the image (start-up, reading and
# writing), so it estimates the operation alone and can come out near zero
# for the cheap per-pixel tables. Every figure is the fastest of RUNS runs.
#
# Radius r is passed to the tools as their Gaussian sigma; our triangle filter
# of radius r is narrower (its standard deviation is about 0.41 · (r + 1)).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-3}
bench=$build/bench/kyr_effects_bench
im=/usr/bin/convert-im6.q16  # the real ImageMagick, whatever else is on the PATH

need=()
command -v vips >/dev/null || need+=(libvips-tools)
command -v gegl >/dev/null || need+=(gegl)
[ -x "$im" ] || need+=(imagemagick)
if [ ${#need[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "effects.sh: installing ${need[*]}" >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
fi

cmake --build "$build" --target kyr_effects_bench >/dev/null

base=/tmp
[ -d /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/effects-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Four bands of independent noise around mid-grey, as uchar RGBA.
for b in 1 2 3 4; do
  vips gaussnoise "n$b.v" 4096 4096 --mean 128 --sigma 50
  vips cast "n$b.v" "u$b.v" uchar
done
vips bandjoin "u1.v u2.v u3.v u4.v" rgba.v
vips tiffsave rgba.v rgba.tif --compression none
"$im" rgba.tif rgba.miff
vips identity lut.v                                 # a 256-entry table for maplut
"$im" -size 256x1 gradient:black-white -gamma 1.4 lut.miff  # the same for -clut

export GEGL_THREADS=$(nproc) GEGL_CACHE_SIZE=4096 GEGL_SWAP=RAM

# Fastest of $runs runs of a command, in milliseconds.
best_ms() {
  local best=""
  for _ in $(seq "$runs"); do
    local t0 t1 ms
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

# Our render time in milliseconds (median of the repetitions).
ours_ms() {
  "$bench" --benchmark_filter="^$1/real_time\$" --benchmark_repetitions="$runs" \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '/_median"/ { printf "%.1f", $3 }'
}

vips_copy=$(best_ms vips copy rgba.v out.v)
gegl_copy=$(best_ms gegl rgba.tif -o out.tif -- gegl:nop)
im_copy=$(best_ms "$im" rgba.miff out.miff)

rows=()
# name | our benchmark | vips command | gegl command | ImageMagick command ("-" where a tool has none)
add() { rows+=("$1|$2|$3|$4|$5"); }
add "Gaussian Blur r=2" BM_gaussian_blur/2 "vips gaussblur rgba.v out.v 2" \
  "gegl rgba.tif -o out.tif -- gaussian-blur std-dev-x=2 std-dev-y=2" "$im rgba.miff -gaussian-blur 0x2 out.miff"
add "Gaussian Blur r=10" BM_gaussian_blur/10 "vips gaussblur rgba.v out.v 10" \
  "gegl rgba.tif -o out.tif -- gaussian-blur std-dev-x=10 std-dev-y=10" "$im rgba.miff -gaussian-blur 0x10 out.miff"
add "Levels 20-230 gamma 1.4" BM_levels_mapped "vips maplut rgba.v out.v lut.v" \
  "gegl rgba.tif -o out.tif -- levels in-low=0.0784 in-high=0.902" "$im rgba.miff -level 7.84%,90.2%,1.4 out.miff"
add "Curves (RGB)" BM_curves_rgb "vips maplut rgba.v out.v lut.v" "-" "$im rgba.miff lut.miff -clut out.miff"
add "Auto-Level" BM_auto_level "-" "gegl rgba.tif -o out.tif -- stretch-contrast" "$im rgba.miff -auto-level out.miff"
add "Invert Colors" BM_invert_colors "vips invert rgba.v out.v" "gegl rgba.tif -o out.tif -- invert-gamma" \
  "$im rgba.miff -negate out.miff"
add "Black and White" BM_black_and_white "vips colourspace rgba.v out.v b-w" "gegl rgba.tif -o out.tif -- gray" \
  "$im rgba.miff -colorspace Gray out.miff"
add "Sepia" BM_sepia "-" "gegl rgba.tif -o out.tif -- sepia" "$im rgba.miff -sepia-tone 80% out.miff"
add "Posterize 16" BM_posterize "vips maplut rgba.v out.v lut.v" "gegl rgba.tif -o out.tif -- posterize levels=16" \
  "$im rgba.miff -posterize 16 out.miff"
add "Hue / Saturation 30, 130, 10" BM_hue_saturation_mapped "-" \
  "gegl rgba.tif -o out.tif -- hue-chroma hue=30 chroma=30 lightness=10" "$im rgba.miff -modulate 110,130,116.7 out.miff"
add "Brightness / Contrast 20, 30" BM_brightness_contrast_mapped "vips linear rgba.v out.v 1.3 20 --uchar" \
  "gegl rgba.tif -o out.tif -- brightness-contrast contrast=1.3 brightness=0.08" \
  "$im rgba.miff -brightness-contrast 20x30 out.miff"
add "Oil Painting 3, 50" BM_oil_painting "-" "gegl rgba.tif -o out.tif -- oilify mask-radius=3 intensities=50" \
  "$im rgba.miff -paint 3 out.miff"
add "Pencil Sketch 2, 0" BM_pencil_sketch "-" "gegl rgba.tif -o out.tif -- photocopy mask-radius=2" \
  "$im rgba.miff -sketch 0x2+45 out.miff"

# "total ms (net ms, ×ratio)" for one tool command.
cell() {
  local command=$1 copy=$2 ours=$3
  if [ "$command" = "-" ]; then
    echo "—"
    return
  fi
  local total net
  # shellcheck disable=SC2086  # the command is a word list
  total=$(best_ms $command)
  net=$((total - copy))
  [ "$net" -lt 0 ] && net=0
  awk -v t="$total" -v n="$net" -v o="$ours" 'BEGIN { printf "%d (%d net, %.1f×)", t, n, n / o }'
}

echo
echo "4096 × 4096 RGBA, $(nproc) threads, fastest of $runs runs; tools: total ms (net ms, net / ours)."
echo "Plain copies: vips $vips_copy ms, gegl $gegl_copy ms, ImageMagick $im_copy ms."
echo
echo "| operation | ours (ms) | vips | gegl | ImageMagick |"
echo "|---|---|---|---|---|"
for row in "${rows[@]}"; do
  IFS='|' read -r name ours_name vips_cmd gegl_cmd im_cmd <<<"$row"
  ours=$(ours_ms "$ours_name")
  echo "| $name | $ours | $(cell "$vips_cmd" "$vips_copy" "$ours") | $(cell "$gegl_cmd" "$gegl_copy" "$ours") |" \
    "$(cell "$im_cmd" "$im_copy" "$ours") |"
done
