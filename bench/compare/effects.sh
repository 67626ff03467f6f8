#!/usr/bin/env bash
# Times the built effects against libvips, GEGL and ImageMagick on the same
# 4096 × 4096 RGBA image, in one run, each beside the closest operation a tool
# has ("—" where it has none). Run by hand:
#
#   bench/compare/effects.sh            # BUILD_DIR=build, 3 runs per command
#   RUNS=5 bench/compare/effects.sh
#   TOOL_TIMEOUT=600 bench/compare/effects.sh   # seconds a tool command may take (default 60)
#
# Installs the three tools from Debian when they are missing (they are not
# project dependencies). Every side works on the same picture: four bands of
# noise made by vips, written as raw r, g, b, a bytes for us
# (KYR_EFFECTS_BENCH_INPUT) and as .v, TIFF and MIFF for the tools.
#
# Two tables:
# - In process: build/bench/effects_compare times our effects and libvips's C
#   API on that picture in memory (operation cache off, output to memory), so
#   only the work itself is timed on both sides.
# - Whole process: our render time from kyr_effects_bench (in memory) beside
#   each tool's whole command (start-up, reading, the work and writing), shown
#   as it is; the tools' plain copy of the picture is printed above the table
#   for scale, never subtracted (libvips overlaps reading with computing, so a
#   difference would under-count its work).
# Every ratio is ours ÷ peer: below 1 we are faster. Every figure is the
# fastest of RUNS runs (ours: the median).
#
# Gaussian Blur of radius r is our triangle filter, whose standard deviation is
# about 0.41 · (r + 1): every tool gets that σ (ImageMagick its separable
# `-blur`). Posterize runs without dithering on every side (ImageMagick
# `+dither`).
#
# Most effects have no exact counterpart; each row names the nearest operation
# of each tool (a sharpening, a noise, a median, an edge or relief kernel, a
# local range, a lens or swirl warp, a polar mapping, a random scatter, a
# pixelation, a glass-tile distortion) and "—" where a tool has none. A tool
# command that runs past TOOL_TIMEOUT is stopped and shown as "> limit".
# The generators (fractals, clouds) read nothing; a tool writing a flat image
# of the size is printed for scale.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-3}
tool_timeout=${TOOL_TIMEOUT:-60}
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

cmake --build "$build" --target kyr_effects_bench effects_compare >/dev/null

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
vips rawsave rgba.v rgba.raw                         # our input: the same bytes
export KYR_EFFECTS_BENCH_INPUT=$work/rgba.raw
vips tiffsave rgba.v rgba.tif --compression none
"$im" rgba.tif rgba.miff
vips identity lut.v                                 # a 256-entry table for maplut
vips copy rgba.v srgb.v --interpretation srgb       # sharpen wants a colour image
printf '3 3 1 128\n1 0 -1\n1 0 -1\n1 0 -1\n' >emboss.mat
printf '3 3 1 0\n0.7 0 -0.7\n1 1 -1\n0.7 0 -0.7\n' >relief.mat
"$im" -size 256x1 gradient:black-white -gamma 1.4 lut.miff  # the same for -clut

export GEGL_THREADS=$(nproc) GEGL_CACHE_SIZE=4096 GEGL_SWAP=RAM

# Fastest of $runs runs of a command, in milliseconds; -1 when a run passed
# the time limit (the remaining runs are skipped).
best_ms() {
  local best=""
  for _ in $(seq "$runs"); do
    local t0 t1 ms status=0
    t0=$(date +%s%N)
    timeout "$tool_timeout" "$@" >/dev/null 2>&1 || status=$?
    t1=$(date +%s%N)
    if [ "$status" -eq 124 ]; then
      echo -1
      return
    fi
    ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

# Our render time in milliseconds (median of the repetitions; the one run when RUNS is 1).
ours_ms() {
  "$bench" --benchmark_filter="^$1/real_time\$" --benchmark_repetitions="$runs" \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '/_median"/ { median = $3 } /real_time"/ && !/_(mean|median|stddev|cv)"/ { one = $3 }
      END { printf "%.1f", median != "" ? median : one }'
}

# The generators as GEGL graphs: a source operation cropped to the image size.
gegl_source() {
  cat >"gen-$1.xml" <<XML
<?xml version='1.0' encoding='UTF-8'?>
<gegl>
  <node operation='gegl:crop' width='4096' height='4096'/>
  <node operation='gegl:$2' $3/>
</gegl>
XML
}
gegl_source mandelbrot fractal-explorer ""
# The view of our Mandelbrot's defaults (c from −0.7 − 0.29i, 2 / 201 high) at 1000 iterations.
gegl_source mandelbrot_view fractal-explorer "iter='1000' zoom='411648' shiftx='-290201.6' shifty='-121425.92'"
gegl_source julia fractal-explorer "fractaltype='julia'"
gegl_source perlin perlin-noise ""
gegl_source flat color "value='gray'"

vips_copy=$(best_ms vips copy rgba.v out.v)
gegl_copy=$(best_ms gegl rgba.tif -o out.tif -- gegl:nop)
im_copy=$(best_ms "$im" rgba.miff out.miff)
# What a generator's time is measured against: writing a flat image of the size.
vips_flat=$(best_ms vips black out.v 4096 4096 --bands 4)
gegl_flat=$(best_ms gegl gen-flat.xml -o out.tif)
im_flat=$(best_ms "$im" -size 4096x4096 xc:gray out.miff)

rows=()
# name | our benchmark | vips command | gegl command | ImageMagick command ("-" where a tool has none)
# [| gen: the commands generate the image instead of reading it]
add() { rows+=("$1|$2|$3|$4|$5|${6:-}"); }
# σ = 0.41 · (r + 1): 1.23 for r = 2, 4.51 for r = 10.
add "Gaussian Blur r=2 (σ 1.23)" BM_gaussian_blur/2 "vips gaussblur rgba.v out.v 1.23" \
  "gegl rgba.tif -o out.tif -- gaussian-blur std-dev-x=1.23 std-dev-y=1.23" "$im rgba.miff -blur 0x1.23 out.miff"
add "Gaussian Blur r=10 (σ 4.51)" BM_gaussian_blur/10 "vips gaussblur rgba.v out.v 4.51" \
  "gegl rgba.tif -o out.tif -- gaussian-blur std-dev-x=4.51 std-dev-y=4.51" "$im rgba.miff -blur 0x4.51 out.miff"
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
  "$im rgba.miff +dither -posterize 16 out.miff"
add "Hue / Saturation 30, 130, 10" BM_hue_saturation_mapped "-" \
  "gegl rgba.tif -o out.tif -- hue-chroma hue=30 chroma=30 lightness=10" "$im rgba.miff -modulate 110,130,116.7 out.miff"
add "Brightness / Contrast 20, 30" BM_brightness_contrast_mapped "vips linear rgba.v out.v 1.3 20 --uchar" \
  "gegl rgba.tif -o out.tif -- brightness-contrast contrast=1.3 brightness=0.08" \
  "$im rgba.miff -brightness-contrast 20x30 out.miff"
add "Oil Painting 3, 50" BM_oil_painting "-" "gegl rgba.tif -o out.tif -- oilify mask-radius=3 intensities=50" \
  "$im rgba.miff -paint 3 out.miff"
add "Pencil Sketch 2, 0" BM_pencil_sketch "-" "gegl rgba.tif -o out.tif -- photocopy mask-radius=2" \
  "$im rgba.miff -sketch 0x2+45 out.miff"
add "Sharpen (median-based, amount 2)" BM_effect/sharpen "vips sharpen srgb.v out.v --sigma 2" \
  "gegl rgba.tif -o out.tif -- unsharp-mask std-dev=2" "$im rgba.miff -unsharp 0x2 out.miff"
add "Red Eye Removal" BM_effect/red_eye_removal "-" "gegl rgba.tif -o out.tif -- red-eye-removal" "-"
add "Add Noise (Gaussian)" BM_effect/add_noise "-" "gegl rgba.tif -o out.tif -- noise-rgb" \
  "$im rgba.miff +noise Gaussian out.miff"
add "Median r=10 (disc)" BM_effect/median "vips rank rgba.v out.v 21 21 220" \
  "gegl rgba.tif -o out.tif -- median-blur radius=10" "$im rgba.miff -statistic Median 21x21 out.miff"
add "Reduce Noise r=10" BM_effect/reduce_noise "-" "gegl rgba.tif -o out.tif -- noise-reduction" \
  "$im rgba.miff -despeckle out.miff"
add "Edge Detect" BM_effect/edge_detect "vips sobel rgba.v out.v" "gegl rgba.tif -o out.tif -- edge-sobel" \
  "$im rgba.miff -edge 1 out.miff"
add "Emboss" BM_effect/emboss "vips conv rgba.v out.v emboss.mat --precision integer" \
  "gegl rgba.tif -o out.tif -- emboss" "$im rgba.miff -emboss 1 out.miff"
add "Relief" BM_effect/relief "vips conv rgba.v out.v relief.mat --precision float" \
  "gegl rgba.tif -o out.tif -- emboss type=bumpmap" "$im rgba.miff -shade 45x30 out.miff"
add "Outline r=3 (local range)" BM_effect/outline "-" "-" "$im rgba.miff -statistic Gradient 7x7 out.miff"
add "Bulge" BM_effect/bulge "-" "gegl rgba.tif -o out.tif -- spherize" "$im rgba.miff -implode -0.45 out.miff"
add "Dents" BM_effect/dents "-" "gegl rgba.tif -o out.tif -- ripple" "-"
add "Frosted Glass r=3" BM_effect/frosted_glass "-" "gegl rgba.tif -o out.tif -- noise-spread amount-x=3 amount-y=3" \
  "$im rgba.miff -spread 3 out.miff"
add "Pixelate 2" BM_effect/pixelate "-" "gegl rgba.tif -o out.tif -- pixelize size-x=2 size-y=2" \
  "$im rgba.miff -scale 50% -scale 200% out.miff"
add "Polar Inversion" BM_effect/polar_inversion "-" "gegl rgba.tif -o out.tif -- polar-coordinates" \
  "$im rgba.miff -distort Polar 0 out.miff"
add "Tile Reflection" BM_effect/tile_reflection "-" "gegl rgba.tif -o out.tif -- tile-glass" "-"
add "Twist" BM_effect/twist "-" "gegl rgba.tif -o out.tif -- whirl-pinch whirl=90" "$im rgba.miff -swirl 90 out.miff"
add "Ink Sketch" BM_ink_sketch "-" "gegl rgba.tif -o out.tif -- photocopy" "-"
add "Unfocus r=4" BM_unfocus "-" "gegl rgba.tif -o out.tif -- lens-blur radius=4" \
  "$im rgba.miff -define convolve:scale=! -morphology Convolve Disk:4 out.miff"
add "Surface Blur r=6 t=15" BM_surface_blur "-" "gegl rgba.tif -o out.tif -- bilateral-filter blur-radius=6" \
  "$im rgba.miff -selective-blur 0x6+15% out.miff"
add "Zoom Blur 10" BM_zoom_blur "-" "gegl rgba.tif -o out.tif -- motion-blur-zoom factor=0.1" "-"
add "Radial Blur 2°" BM_radial_blur "-" "gegl rgba.tif -o out.tif -- motion-blur-circular angle=2" \
  "$im rgba.miff -rotational-blur 2 out.miff"
add "Motion Blur 10 px 25°" BM_motion_blur "-" "gegl rgba.tif -o out.tif -- motion-blur-linear length=10 angle=25" \
  "$im rgba.miff -motion-blur 0x10+25 out.miff"
add "Fragment" BM_fragment "-" "-" "-"
add "Mandelbrot Fractal" BM_mandelbrot_fractal "-" "gegl gen-mandelbrot.xml -o out.tif" "-" gen
add "Mandelbrot, same view (gegl: 1 sample a pixel)" BM_mandelbrot_fractal "-" "gegl gen-mandelbrot_view.xml -o out.tif" "-" gen
add "Julia Fractal" BM_julia_fractal "-" "gegl gen-julia.xml -o out.tif" "-" gen
add "Clouds (Perlin noise)" BM_clouds "vips perlin out.v 4096 4096 --cell-size 250" "gegl gen-perlin.xml -o out.tif" \
  "$im -size 4096x4096 plasma:fractal out.miff" gen
add "Vignette" BM_vignette "-" "gegl rgba.tif -o out.tif -- vignette" "$im rgba.miff -vignette 0x10 out.miff"
add "Soften Portrait" BM_soften_portrait "-" "gegl rgba.tif -o out.tif -- softglow" "-"
add "Glow (bloom)" BM_glow "-" "gegl rgba.tif -o out.tif -- bloom" "-"

# "total ms (ours ÷ total)" for one tool command, its whole process.
cell() {
  local command=$1 ours=$2
  if [ "$command" = "-" ]; then
    echo "—"
    return
  fi
  local total
  # shellcheck disable=SC2086  # the command is a word list
  total=$(best_ms $command)
  if [ "$total" -lt 0 ]; then
    echo "> ${tool_timeout}000 (timed out)"
    return
  fi
  awk -v t="$total" -v o="$ours" 'BEGIN { printf "%d (%.2f)", t, o / (t > 0 ? t : 1) }'
}

echo
echo "In process, the same picture in memory (ours ÷ vips below 1: we are faster):"
"$build/bench/effects_compare" rgba.raw 4096 "$runs"
echo
echo "Whole process: 4096 × 4096 RGBA, $(nproc) threads, fastest of $runs runs; ours in memory, the tools as whole"
echo "commands: total ms (ours ÷ total)."
echo "For scale, plain copies: vips $vips_copy ms, gegl $gegl_copy ms, ImageMagick $im_copy ms;" \
  "flat images: vips $vips_flat ms, gegl $gegl_flat ms, ImageMagick $im_flat ms."
echo
echo "| operation | ours (ms) | vips | gegl | ImageMagick |"
echo "|---|---|---|---|---|"
for row in "${rows[@]}"; do
  IFS='|' read -r name ours_name vips_cmd gegl_cmd im_cmd _kind <<<"$row"
  ours=$(ours_ms "$ours_name")
  echo "| $name | $ours | $(cell "$vips_cmd" "$ours") | $(cell "$gegl_cmd" "$ours") | $(cell "$im_cmd" "$ours") |"
done
