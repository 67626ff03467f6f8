#pragma once
// The canvas scroll bars' geometry.

#include <array>
#include <cstdint>
#include <optional>

#include "app/canvas/view_transform.hpp"
#include "kyr_core/geometry.hpp"

namespace brelva {

struct ScrollThumb {
  // From the track's start, in points.
  float offset = 0.0f;
  float length = 0.0f;
  // Track points per point of content.
  float ratio = 0.0f;
};

// None when the content fits the canvas (within half a point) or the track
// is too short for the shortest thumb. `canvas_min` and `content_min` are the
// two extents' starts on screen.
std::optional<ScrollThumb> scroll_thumb(float track, float canvas_min, float canvas_length, float content_min,
                                        float content_length);

// One bar in screen points: the track senses page clicks, the thumb drags and
// is all that shows.
struct ScrollBar {
  kyr_core::RectF track;
  kyr_core::RectF thumb;
  // Track points per point of content along the bar.
  float ratio = 0.0f;
};

// The horizontal bar, then the vertical one, along the bottom and right edges
// of the canvas, for content spanning `extent` on screen.
std::array<std::optional<ScrollBar>, 2> scroll_bars_of(kyr_core::RectF canvas, kyr_core::RectF extent);

// The screen bounds of the image: its rectangle, or its turned corners' box.
kyr_core::RectF image_screen_extent(const ViewTransform& view, std::uint32_t image_width, std::uint32_t image_height);

}  // namespace brelva
