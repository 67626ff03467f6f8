#include "app/canvas/selection_outline.hpp"

#include <algorithm>

namespace brelva {

std::vector<OutlineSegment> selection_outline(const kyr_core::Mask& mask) {
  std::vector<OutlineSegment> out;
  const kyr_core::RectI tight = mask.bounds();
  if (tight.is_empty()) return out;
  const std::int64_t left = std::max<std::int64_t>(tight.x - 1, 0);
  const std::int64_t top = std::max<std::int64_t>(tight.y - 1, 0);
  const std::int64_t right = std::min<std::int64_t>(tight.right() + 1, mask.width());
  const std::int64_t bottom = std::min<std::int64_t>(tight.bottom() + 1, mask.height());
  // Outside the grown bounds every cell is empty, so the image edge closes the outline.
  const auto inside = [&](std::int64_t x, std::int64_t y) {
    return x >= left && x < right && y >= top && y < bottom &&
           mask.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) >= 128;
  };
  const auto i32 = [](std::int64_t v) { return static_cast<std::int32_t>(v); };
  for (std::int64_t y = top; y <= bottom; ++y) {
    std::int64_t run = -1;
    for (std::int64_t x = left; x <= right; ++x) {
      const bool edge = x < right && inside(x, y - 1) != inside(x, y);
      if (edge && run < 0) run = x;
      if (!edge && run >= 0) {
        out.push_back({i32(run), i32(y), i32(x), i32(y)});
        run = -1;
      }
    }
  }
  for (std::int64_t x = left; x <= right; ++x) {
    std::int64_t run = -1;
    for (std::int64_t y = top; y <= bottom; ++y) {
      const bool edge = y < bottom && inside(x - 1, y) != inside(x, y);
      if (edge && run < 0) run = y;
      if (!edge && run >= 0) {
        out.push_back({i32(x), i32(run), i32(x), i32(y)});
        run = -1;
      }
    }
  }
  return out;
}

}  // namespace brelva
