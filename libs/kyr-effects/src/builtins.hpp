#pragma once
// The single static object of each built-in adjustment and effect, defined in
// the file of its family; the lookup tables in effect.cpp point at them.

#include "kyr_effects/effect.hpp"

namespace kyr_effects::detail {

// levels.cpp
const Effect& auto_level_effect();
const Effect& curves_effect();
const Effect& levels_effect();

// blur.cpp
const Effect& gaussian_blur_effect();

// adjustments.cpp
const Effect& black_and_white_effect();
const Effect& brightness_contrast_effect();
const Effect& hue_saturation_effect();
const Effect& invert_colors_effect();
const Effect& posterize_effect();
const Effect& sepia_effect();

// oil_pencil.cpp
const Effect& oil_painting_effect();
const Effect& pencil_sketch_effect();

// distort.cpp, distort_warps.cpp, noise.cpp, local_histogram.cpp, red_eye.cpp, stylize.cpp
const Effect& bulge_effect();
const Effect& dents_effect();
const Effect& frosted_glass_effect();
const Effect& pixelate_effect();
const Effect& polar_inversion_effect();
const Effect& tile_reflection_effect();
const Effect& twist_effect();
const Effect& add_noise_effect();
const Effect& median_effect();
const Effect& reduce_noise_effect();
const Effect& red_eye_removal_effect();
const Effect& sharpen_effect();
const Effect& edge_detect_effect();
const Effect& emboss_effect();
const Effect& outline_effect();
const Effect& relief_effect();

// ink_sketch.cpp, blur_disc.cpp, blur_sampled.cpp, render_fx.cpp, photo_tone.cpp
const Effect& ink_sketch_effect();
const Effect& unfocus_blur_effect();
const Effect& surface_blur_effect();
const Effect& zoom_blur_effect();
const Effect& radial_blur_effect();
const Effect& motion_blur_effect();
const Effect& fragment_blur_effect();
const Effect& mandelbrot_fractal_effect();
const Effect& julia_fractal_effect();
const Effect& clouds_effect();
const Effect& vignette_effect();
const Effect& soften_portrait_effect();
const Effect& glow_effect();

}  // namespace kyr_effects::detail
