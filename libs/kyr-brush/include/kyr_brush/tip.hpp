#pragma once
// Brush tips: one dab as an 8-bit coverage mask in layer pixels, and the tip's
// outline for the brush cursor.

#include <cstdint>
#include <vector>

#include "kyr_brush/preset.hpp"
#include "kyr_core/geometry.hpp"
#include "kyr_core/rect.hpp"

namespace kyr_brush {

// Coverage bytes (255 full) of a w × h box whose top-left pixel is (x, y).
struct PositionedMask {
  std::vector<std::uint8_t> bytes;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;

  bool is_empty() const { return w == 0 || h == 0; }
  kyr_core::RectI rect() const { return {x, y, w, h}; }
};

// What the rasteriser reads of a dab.
struct TipParams {
  // The dab centre in layer pixels.
  kyr_core::PointF position;
  // Which image of an animated tip (taken modulo the image count).
  std::uint64_t image_index = 0;
  // Diameter in pixels.
  float size = 0;
  // Degrees.
  float angle = 0;
  float roundness = 1;
  float hardness = 1;
};

// The dab's coverage over its rotated bounding box plus one pixel, clipped to
// `clip`; empty for a size that is not positive or a position that is not
// finite. Without antialiasing every byte is 0 or 255. A dab below one pixel
// is drawn one pixel wide at proportionally lower strength.
PositionedMask tip_mask(const TipShape& tip, const TipParams& params, bool antialias, kyr_core::RectI clip);
// The same into `mask`, reusing its bytes' storage.
void tip_mask(const TipShape& tip, const TipParams& params, bool antialias, kyr_core::RectI clip,
              PositionedMask& mask);

// One piece of the tip's outline, relative to the dab centre.
struct OutlineSegment {
  kyr_core::PointF a;
  kyr_core::PointF b;
};

// The 0.5 coverage contour of the antialiased tip (position ignored), as
// unordered segments that together close.
std::vector<OutlineSegment> trace_tip_outline(const TipShape& tip, const TipParams& params);

}  // namespace kyr_brush
