#pragma once

#include <array>
#include <cstdint>

#include "kyr_core/geometry.hpp"

namespace kyr_core {

// An integer rectangle; empty when width or height is 0, wherever it sits.
// Edges are computed in 64 bits so that far-away rectangles clip instead of
// wrapping around.
struct RectI {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  constexpr bool is_empty() const { return width == 0 || height == 0; }
  // Exclusive right and bottom edges.
  constexpr std::int64_t right() const { return std::int64_t{x} + width; }
  constexpr std::int64_t bottom() const { return std::int64_t{y} + height; }

  // The bounding rectangle of both; an empty rectangle contributes nothing.
  static RectI united(RectI a, RectI b);

  // The corners (x, y), (x + width, y), (x + width, y + height), (x, y + height)
  // through t, snapped to whole numbers like transform_quad.
  std::array<PointF, 4> transformed_corners(AffineF32 t) const;

  friend constexpr bool operator==(RectI, RectI) = default;
};

}  // namespace kyr_core
