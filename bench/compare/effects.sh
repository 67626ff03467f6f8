#!/usr/bin/env bash
# The built effects beside libvips, GEGL and ImageMagick on the same RGBA
# picture (SIDE × SIDE, default 4096), each row beside the closest operation a
# peer has ("—" where it has none). The rounds, pinning and figures are those
# of harness.sh.
#
#   bench/compare/effects.sh [BUILD_DIR]
#   SIDE=2048 ROUNDS=3 LIMIT_S=60 bench/compare/effects.sh
#
# Every side works on the same picture: four bands of noise around mid-grey,
# made by vips (by ImageMagick when vips is missing), given to us as raw
# r, g, b, a bytes and to the peers as .v, TIFF and MIFF files in tmpfs.
#
# Two tables, never mixed:
# - In process: build/bench/effects_compare times our effects and libvips's C
#   API on that picture in memory, alternating the two; both write into fresh
#   memory from the same allocator.
# - Whole process: `effects_compare apply NAME` (read the raw picture, render,
#   write the raw result) beside each peer's whole command (start-up, reading,
#   the work, writing). A peer's plain copy of the picture is shown above the
#   table for scale.
#
# What differs in the work, for every row:
# - ours weights colour by alpha wherever pixels are mixed; vips's blurs and
#   kernels on a four-band picture treat alpha as a plain band;
# - GEGL converts the picture to floating point and back; ImageMagick works in
#   16-bit channels (its Q16 build); vips and ours in 8 bits;
# - Gaussian Blur of radius r is our triangle filter, whose standard deviation
#   is about 0.41 · (r + 1), and whose cost does not grow with r: every peer
#   gets that σ for a true Gaussian, whose cost does;
# - most effects have no exact counterpart: a row names the nearest operation
#   of each peer (a sharpening, a noise, a median, an edge or relief kernel, a
#   lens or swirl warp, a polar mapping, a scatter, a pixelation...) and its
#   note says how far it is. Posterize runs without dithering everywhere.
# The generators (fractals, clouds) read nothing on any side.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/harness.sh"
harness_begin "$0" "$@"

build=${1:-$here/../../build}
side=${SIDE:-4096}
ours=$build/bench/effects_compare
[[ -x $ours ]] || { echo "$ours is missing; build it with: cmake --build $build --target effects_compare" >&2; exit 1; }

vips=- gegl=- im=-
peer_available vips vips libvips-tools && vips=vips
peer_available GEGL gegl gegl && gegl=gegl
# The real ImageMagick, whatever else is on the PATH.
peer_available ImageMagick /usr/bin/convert-im6.q16 imagemagick && im=/usr/bin/convert-im6.q16
[[ $vips != - || $im != - ]] || { echo "neither vips nor ImageMagick is installed: no picture to share"; exit 1; }

base=/tmp
[ -d /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/effects-compare.XXXXXX")
trap 'rm -rf "$work" "$HARNESS_DIR"' EXIT
cd "$work"

if [[ $vips != - ]]; then
  for b in 1 2 3 4; do
    vips gaussnoise "n$b.v" "$side" "$side" --mean 128 --sigma 50
    vips cast "n$b.v" "u$b.v" uchar
  done
  vips bandjoin "u1.v u2.v u3.v u4.v" rgba.v
  vips rawsave rgba.v rgba.raw
  vips tiffsave rgba.v rgba.tif --compression none
  vips identity lut.v                           # a 256-entry table for maplut
  vips copy rgba.v srgb.v --interpretation srgb # sharpen wants a colour image
else
  "$im" -size "${side}x$side" xc:gray50 -channel RGBA -attenuate 2 +noise Gaussian -depth 8 rgba.tif
  "$im" rgba.tif -depth 8 rgba:rgba.raw
fi
[[ $im == - ]] || "$im" rgba.tif rgba.miff
printf '3 3 1 128\n1 0 -1\n1 0 -1\n1 0 -1\n' >emboss.mat
printf '3 3 1 0\n0.7 0 -0.7\n1 1 -1\n0.7 0 -0.7\n' >relief.mat
[[ $im == - ]] || "$im" -size 256x1 gradient:black-white -gamma 1.4 lut.miff # the same for -clut

# The generators as GEGL graphs: a source operation cropped to the picture.
gegl_source() {
  cat >"gen-$1.xml" <<XML
<?xml version='1.0' encoding='UTF-8'?>
<gegl>
  <node operation='gegl:crop' width='$side' height='$side'/>
  <node operation='gegl:$2' $3/>
</gegl>
XML
}
gegl_source mandelbrot fractal-explorer ""
# The view of our Mandelbrot's defaults (c from −0.7 − 0.29i, 2 / 201 high) at 1000 iterations.
gegl_source mandelbrot_view fractal-explorer "$(awk -v s="$side" 'BEGIN {
  printf "iter=\"1000\" zoom=\"%g\" shiftx=\"%g\" shifty=\"%g\"", 100.5 * s, -70.85 * s, -29.645 * s }')"
gegl_source julia fractal-explorer "fractaltype='julia'"
gegl_source perlin perlin-noise ""
gegl_source flat color "value='gray'"

# The peer's command, or "-" when the peer is missing or has no counterpart.
v() { if [[ $vips == - || $1 == - ]]; then echo -; else echo "vips $1"; fi; }
g() { if [[ $gegl == - || $1 == - ]]; then echo -; else echo "gegl $1"; fi; }
m() { if [[ $im == - || $1 == - ]]; then echo -; else echo "$im $1"; fi; }
gt() { g "rgba.tif -o out.tif -- $1"; }
mm() { if [[ $1 == - ]]; then echo -; else m "rgba.miff $1 out.miff"; fi; }

# row TITLE NOTE OUR_NAME VIPS GEGL MAGICK, the peers' arguments as v/gt/mm take them;
# an empty NOTE means the peers run their nearest operation.
row() {
  harness_compare "$1" "${2:-nearest operation}" ours "$ours apply $3 rgba.raw $side out.raw" vips "$(v "$4")" gegl "$(gt "$5")" \
    magick "$(mm "$6")"
}
# gen TITLE NOTE OUR_NAME VIPS GEGL MAGICK: the full commands of a generator.
gen() {
  harness_compare "$1" "${2:-nearest operation}" ours "$ours apply $3 - $side out.raw" vips "$(v "$4")" gegl "$(g "$5")" magick "$(m "$6")"
}

echo "vips $([[ $vips == - ]] && echo - || vips --version | sed 's/^vips-//'); gegl" \
  "$([[ $gegl == - ]] && echo - || dpkg-query -W -f '${Version}' gegl); ImageMagick" \
  "$([[ $im == - ]] && echo - || $im -version | head -1 | cut -d' ' -f3); $side × $side RGBA"
echo
echo "## In process, the same picture in memory"
$ours inprocess rgba.raw "$side" "$ROUNDS"
echo
echo "## Whole process: every side reads its file, renders and writes its result"
echo
harness_compare "For scale: a plain copy of the picture" "" vips "$(v "copy rgba.v out.v")" \
  gegl "$(gt gegl:nop)" magick "$(m "rgba.miff out.miff")"
harness_compare "For scale: writing a flat picture (what a generator is beside)" "" \
  vips "$(v "black out.v $side $side --bands 4")" gegl "$(g "gen-flat.xml -o out.tif")" \
  magick "$(m "-size ${side}x$side xc:gray out.miff")"

alpha="ours weights colour by alpha, vips blurs alpha as a plain band"
row "Gaussian Blur r=2 (σ 1.23)" "$alpha" gaussian_blur/2 "gaussblur rgba.v out.v 1.23" \
  "gaussian-blur std-dev-x=1.23 std-dev-y=1.23" "-blur 0x1.23"
row "Gaussian Blur r=10 (σ 4.51)" "$alpha" gaussian_blur/10 "gaussblur rgba.v out.v 4.51" \
  "gaussian-blur std-dev-x=4.51 std-dev-y=4.51" "-blur 0x4.51"
row "Gaussian Blur r=50 (σ 20.9)" "$alpha; ours is a triangle filter whose cost does not grow with r" \
  gaussian_blur/50 "gaussblur rgba.v out.v 20.9" "gaussian-blur std-dev-x=20.9 std-dev-y=20.9" "-blur 0x20.9"
row "Levels 20-230 gamma 1.4" "vips looks up a stand-in table (the same work as any table)" levels \
  "maplut rgba.v out.v lut.v" "levels in-low=0.0784 in-high=0.902" "-level 7.84%,90.2%,1.4"
row "Curves (RGB)" "vips and ImageMagick look up stand-in tables" curves "maplut rgba.v out.v lut.v" - \
  "lut.miff -clut"
row "Auto-Level" "nearest operation" auto_level - stretch-contrast -auto-level
row "Invert Colors" "vips inverts alpha too" invert_colors "invert rgba.v out.v" invert-gamma -negate
row "Black and White" "nearest operation" black_and_white \
  "colourspace rgba.v out.v b-w" gray "-colorspace Gray"
row "Sepia" "" sepia - sepia "-sepia-tone 80%"
row "Posterize 16" "vips looks up a stand-in table" posterize "maplut rgba.v out.v lut.v" "posterize levels=16" \
  "+dither -posterize 16"
row "Hue / Saturation 30, 130, 10" "GEGL and ImageMagick in other colour models (LCh, HSL)" hue_saturation - \
  "hue-chroma hue=30 chroma=30 lightness=10" "-modulate 110,130,116.7"
row "Brightness / Contrast 20, 30" "vips: one linear map, no table" brightness_contrast \
  "linear rgba.v out.v 1.3 20 --uchar" "brightness-contrast contrast=1.3 brightness=0.08" "-brightness-contrast 20x30"
row "Oil Painting 3, 50" "nearest operation" oil_painting - "oilify mask-radius=3 intensities=50" "-paint 3"
row "Pencil Sketch 2, 0" "nearest operation" pencil_sketch - "photocopy mask-radius=2" "-sketch 0x2+45"
row "Sharpen (median-based, amount 2)" "the peers sharpen with an unsharp mask" sharpen \
  "sharpen srgb.v out.v --sigma 2" "unsharp-mask std-dev=2" "-unsharp 0x2"
row "Red Eye Removal" "" red_eye_removal - red-eye-removal -
row "Add Noise (Gaussian)" "nearest operation" add_noise - noise-rgb "+noise Gaussian"
row "Median r=10 (disc)" "vips and ImageMagick take a 21 × 21 square" median "rank rgba.v out.v 21 21 220" \
  "median-blur radius=10" "-statistic Median 21x21"
row "Reduce Noise r=10" "nearest operation" reduce_noise - noise-reduction -despeckle
row "Edge Detect" "nearest operation" edge_detect "sobel rgba.v out.v" edge-sobel "-edge 1"
row "Emboss" "nearest operation" emboss "conv rgba.v out.v emboss.mat --precision integer" emboss "-emboss 1"
row "Relief" "nearest operation" relief "conv rgba.v out.v relief.mat --precision float" "emboss type=bumpmap" \
  "-shade 45x30"
row "Outline r=3 (local range)" "" outline - - "-statistic Gradient 7x7"
row "Bulge" "nearest lens warp" bulge - spherize "-implode -0.45"
row "Dents" "nearest operation" dents - ripple -
row "Frosted Glass r=3" "random scatter" frosted_glass - "noise-spread amount-x=3 amount-y=3" "-spread 3"
row "Pixelate 2" "ImageMagick scales down and up" pixelate - "pixelize size-x=2 size-y=2" "-scale 50% -scale 200%"
row "Polar Inversion" "nearest polar mapping" polar_inversion - polar-coordinates "-distort Polar 0"
row "Tile Reflection" "nearest glass-tile distortion" tile_reflection - tile-glass -
row "Twist" "nearest swirl" twist - "whirl-pinch whirl=90" "-swirl 90"
row "Ink Sketch" "nearest operation" ink_sketch - photocopy -
row "Unfocus r=4" "disc averages" unfocus - "lens-blur radius=4" \
  "-define convolve:scale=! -morphology Convolve Disk:4"
row "Surface Blur r=6 t=15" "nearest edge-keeping blur" surface_blur - "bilateral-filter blur-radius=6" \
  "-selective-blur 0x6+15%"
row "Zoom Blur 10" "" zoom_blur - "motion-blur-zoom factor=0.1" -
row "Radial Blur 2°" "" radial_blur - "motion-blur-circular angle=2" "-rotational-blur 2"
row "Motion Blur 10 px 25°" "" motion_blur - "motion-blur-linear length=10 angle=25" "-motion-blur 0x10+25"
row "Fragment" "" fragment - - -
gen "Mandelbrot Fractal" "GEGL at its own view and iterations" mandelbrot_fractal - "gen-mandelbrot.xml -o out.tif" -
gen "Mandelbrot, same view" "GEGL takes 1 sample a pixel, ours more" mandelbrot_fractal - \
  "gen-mandelbrot_view.xml -o out.tif" -
gen "Julia Fractal" "GEGL at its own view" julia_fractal - "gen-julia.xml -o out.tif" -
gen "Clouds (Perlin noise)" "nearest noise generators" clouds "perlin out.v $side $side --cell-size 250" \
  "gen-perlin.xml -o out.tif" "-size ${side}x$side plasma:fractal out.miff"
row "Vignette" "" vignette - vignette "-vignette 0x10"
row "Soften Portrait" "nearest operation" soften_portrait - softglow -
row "Glow (bloom)" "nearest operation" glow - bloom -
