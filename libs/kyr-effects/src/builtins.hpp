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

}  // namespace kyr_effects::detail
