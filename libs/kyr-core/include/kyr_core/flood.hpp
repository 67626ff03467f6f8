#pragma once
// The pixels that resemble a seed pixel, for the paint bucket and the magic wand.

#include <cstdint>

#include "kyr_core/mask.hpp"
#include "kyr_core/surface.hpp"

namespace kyr_core {

enum class FloodMode : std::uint8_t { Local, Global };

// A hard mask of the surface's size: 255 where a pixel matches the seed pixel
// (x, y) within tolerance t, 0 elsewhere, with its bounds preset to the tight
// box. A pixel matches when its distance from the seed colour, with the colour
// terms weighted by the seed's alpha, is at most 4·t²; t = 256 matches every
// pixel. global matches every pixel of the surface, otherwise only those
// 4-connected to the seed. A seed outside the surface gives an all-zero mask.
Mask flood_fill(const Surface& surface, std::int32_t x, std::int32_t y, std::uint32_t t, bool global);

}  // namespace kyr_core
