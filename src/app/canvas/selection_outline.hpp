#pragma once
// The outline of a selection as horizontal and vertical segments on pixel
// edges, traced once per document revision and then only drawn.

#include <cstdint>
#include <vector>

#include "kyr_core/mask.hpp"

namespace brelva {

struct OutlineSegment {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const OutlineSegment&, const OutlineSegment&) = default;
};

// Pixels of value 128 and above are inside. Horizontal segments first, row
// line by row line; then vertical ones ordered by x, then y.
std::vector<OutlineSegment> selection_outline(const kyr_core::Mask& mask);

}  // namespace brelva
