/*
 * Cuts a rectangle down to a canvas with its origin at (0, 0), so that what remains holds only
 * valid columns and rows.
 */
#pragma once

#include <algorithm>
#include <cstdint>

#include "kyr_core/rect.hpp"

namespace kyr_tools {

// The part of rect inside (0, 0, width, height); empty when none is.
inline kyr_core::RectI clip_rect(kyr_core::RectI rect, std::uint32_t width, std::uint32_t height) {
  // Edges are compared in 64 bits: width − 10 to width + 5 keeps 10 columns.
  const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(rect.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(rect.right(), width);
  const std::int64_t y1 = std::min<std::int64_t>(rect.bottom(), height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
          static_cast<std::uint32_t>(y1 - y0)};
}

}  // namespace kyr_tools
