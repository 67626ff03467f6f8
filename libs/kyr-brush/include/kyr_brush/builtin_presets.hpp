#pragma once
// The brushes the program ships with.

#include <cstdint>
#include <vector>

#include "kyr_brush/preset.hpp"

namespace kyr_brush {

// The sixteen built-in presets in their fixed order; every call builds fresh values with their own
// tip images (whose pixels are the same on every call).
std::vector<BrushPreset> builtin_brush_presets();

// The procedural 64 × 64 tip bitmaps of the list.
TipImage chalk_tip_image();
TipImage bristle_tip_image();
TipImage splatter_tip_image(std::uint64_t seed);

}  // namespace kyr_brush
