#pragma once
// The canvas scroll bars' geometry along one axis.

#include <optional>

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

}  // namespace brelva
