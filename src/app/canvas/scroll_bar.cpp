/*
 * Works out where the canvas scroll bars and their thumbs lie from two screen rectangles, the
 * canvas and the content's extent. scroll_bars_of lays out a track for each axis and lets
 * scroll_thumb place the thumb within it; an axis without a thumb gets no bar. image_screen_extent
 * gives the extent of an image under a view, turned or not.
 */
#include "app/canvas/scroll_bar.hpp"

#include <algorithm>

namespace brelva {

using kyr_core::PointF;
using kyr_core::RectF;

namespace {

constexpr float min_thumb = 24.0f;
constexpr float bar_thickness = 8.0f;
constexpr float bar_inset = 3.0f;
// The track stops short of the far corner, where the other bar would end.
constexpr float track_end_inset = 14.0f;

}  // namespace

std::optional<ScrollThumb> scroll_thumb(float track, float canvas_min, float canvas_length, float content_min,
                                        float content_length) {
  // Negated so that a NaN length also gives no thumb.
  if (!(content_length - canvas_length > 0.5f)) return std::nullopt;
  ScrollThumb thumb;
  thumb.ratio = track / content_length;
  thumb.length = std::max(canvas_length * thumb.ratio, min_thumb);
  const float free = track - thumb.length;
  if (free < 0.0f) return std::nullopt;
  // The distance scrolled into the content, scaled to the track. A thumb lengthened to 24 points
  // leaves less free track, so near the content's end the clamp stops it at the track's end;
  // content starting inside the canvas gives 0.
  thumb.offset = std::clamp((canvas_min - content_min) * thumb.ratio, 0.0f, free);
  return thumb;
}

std::array<std::optional<ScrollBar>, 2> scroll_bars_of(RectF canvas, RectF extent) {
  std::array<std::optional<ScrollBar>, 2> bars;
  const float across_x = canvas.bottom - bar_inset - bar_thickness;
  const float x0 = canvas.left + bar_inset, x1 = canvas.right - track_end_inset;
  if (const auto thumb = scroll_thumb(x1 - x0, canvas.left, canvas.width(), extent.left, extent.width()))
    bars[0] = ScrollBar{{x0, across_x, x1, across_x + bar_thickness},
                        {x0 + thumb->offset, across_x, x0 + thumb->offset + thumb->length, across_x + bar_thickness},
                        thumb->ratio};
  const float across_y = canvas.right - bar_inset - bar_thickness;
  const float y0 = canvas.top + bar_inset, y1 = canvas.bottom - track_end_inset;
  if (const auto thumb = scroll_thumb(y1 - y0, canvas.top, canvas.height(), extent.top, extent.height()))
    bars[1] = ScrollBar{{across_y, y0, across_y + bar_thickness, y1},
                        {across_y, y0 + thumb->offset, across_y + bar_thickness, y0 + thumb->offset + thumb->length},
                        thumb->ratio};
  return bars;
}

RectF image_screen_extent(const ViewTransform& view, std::uint32_t image_width, std::uint32_t image_height) {
  const float w = static_cast<float>(image_width), h = static_cast<float>(image_height);
  if (view.axis_aligned())
    return {view.origin.x, view.origin.y, view.origin.x + w * view.zoom, view.origin.y + h * view.zoom};
  const PointF corners[] = {view_image_to_screen(view, {0, 0}), view_image_to_screen(view, {w, 0}),
                            view_image_to_screen(view, {w, h}), view_image_to_screen(view, {0, h})};
  // Starts from a corner, since a rectangle at zero would pull the screen's origin into the box.
  RectF out{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (const PointF& p : corners)
    out = {std::min(out.left, p.x), std::min(out.top, p.y), std::max(out.right, p.x), std::max(out.bottom, p.y)};
  return out;
}

}  // namespace brelva
