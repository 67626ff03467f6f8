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
