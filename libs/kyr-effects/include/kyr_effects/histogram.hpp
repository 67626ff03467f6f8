#pragma once
// The per-channel histogram the levels editor draws, and the automatic levels
// computed from it.

#include <array>
#include <cstdint>

#include "kyr_core/rect.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_effects/levels.hpp"

namespace kyr_effects {

// Counts per value for blue, green and red, in that order.
struct ChannelHistogram {
  std::array<std::array<std::uint64_t, 256>, 3> counts{};
  friend bool operator==(const ChannelHistogram&, const ChannelHistogram&) = default;
};

// Counts the part of rect inside the surface; alpha is ignored, so transparent
// pixels count like any other.
ChannelHistogram channel_histogram(const kyr_core::Surface& surface, kyr_core::RectI rect);

// Black and white points at the 0.5 % and 99.5 % marks of each channel's
// histogram, and the gamma that maps the channel's mean to mid-grey.
LevelsConfig auto_levels(const kyr_core::Surface& surface, kyr_core::RectI rect);

}  // namespace kyr_effects
