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

}  // namespace kyr_effects::detail
