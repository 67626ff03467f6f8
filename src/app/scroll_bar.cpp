/*
 * Places a scroll bar's thumb by scaling canvas and content lengths to the track.
 */
#include "app/scroll_bar.hpp"

#include <algorithm>

namespace brelva {

namespace {

constexpr float min_thumb = 24.0f;

}  // namespace

std::optional<ScrollThumb> scroll_thumb(float track, float canvas_min, float canvas_length, float content_min,
                                        float content_length) {
  if (!(content_length - canvas_length > 0.5f)) return std::nullopt;
  ScrollThumb thumb;
  thumb.ratio = track / content_length;
  thumb.length = std::max(canvas_length * thumb.ratio, min_thumb);
  const float free = track - thumb.length;
  // Must come before the clamp, which is undefined when its upper bound is below its lower one.
  if (free < 0.0f) return std::nullopt;
  // Scrolling past either end pins the thumb there.
  thumb.offset = std::clamp((canvas_min - content_min) * thumb.ratio, 0.0f, free);
  return thumb;
}

}  // namespace brelva
