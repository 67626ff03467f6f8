#include "app/canvas/selection_outline.hpp"

#include <algorithm>
#include <tuple>

namespace brelva {

std::vector<OutlineSegment> selection_outline(const kyr_core::Mask& mask) {
  std::vector<OutlineSegment> out;
  const kyr_core::RectI tight = mask.bounds();
  if (tight.is_empty()) return out;
  const std::int64_t left = std::max<std::int64_t>(tight.x - 1, 0);
  const std::int64_t top = std::max<std::int64_t>(tight.y - 1, 0);
  const std::int64_t right = std::min<std::int64_t>(tight.right() + 1, mask.width());
  const std::int64_t bottom = std::min<std::int64_t>(tight.bottom() + 1, mask.height());
  const auto width = static_cast<std::size_t>(right - left);
  const auto i32 = [](std::int64_t v) { return static_cast<std::int32_t>(v); };
  // One pass down the rows, two of them held as inside or not: a whole
  // picture selected is tens of millions of cells, and reading them column
  // by column for the vertical edges cost a third of a second. Outside the
  // grown bounds every cell is empty, so the image edge closes the outline.
  std::vector<std::uint8_t> above(width, 0), below(width, 0);
  // Per column line, the row its vertical run began at, or -1.
  std::vector<std::int64_t> open(width + 1, -1);
  std::vector<OutlineSegment> vertical;
  for (std::int64_t y = top; y <= bottom; ++y) {
    if (y < bottom) {
      const std::uint8_t* row = mask.row(static_cast<std::uint32_t>(y)).data() + left;
      std::uint8_t* cells = below.data();
      for (std::size_t k = 0; k < width; ++k) cells[k] = row[k] >= 128;
    } else {
      std::ranges::fill(below, 0);
    }
    // A row like the one above it starts and ends no edge: most rows of a
    // drawn shape.
    if (y > top && y < bottom && below == above) continue;
    std::int64_t run = -1;
    for (std::size_t k = 0; k <= width; ++k) {
      const bool edge = k < width && above[k] != below[k];
      if (edge && run < 0) run = static_cast<std::int64_t>(k);
      if (!edge && run >= 0) {
        out.push_back({i32(left + run), i32(y), i32(left + static_cast<std::int64_t>(k)), i32(y)});
        run = -1;
      }
    }
    for (std::size_t k = 0; k <= width; ++k) {
      const bool edge = y < bottom && (k > 0 && below[k - 1]) != (k < width && below[k]);
      if (edge && open[k] < 0) open[k] = y;
      if (!edge && open[k] >= 0) {
        const std::int64_t x = left + static_cast<std::int64_t>(k);
        vertical.push_back({i32(x), i32(open[k]), i32(x), i32(y)});
        open[k] = -1;
      }
    }
    std::swap(above, below);
  }
  std::ranges::sort(vertical, {}, [](const OutlineSegment& s) { return std::tuple(s.x0, s.y0); });
  out.insert(out.end(), vertical.begin(), vertical.end());
  return out;
}

}  // namespace brelva
