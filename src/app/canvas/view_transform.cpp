/*
 * Converts between screen and image coordinates for a canvas that can be panned, zoomed, turned
 * and mirrored. layout_view turns the view's settings into a ViewTransform, which the point and
 * rectangle mappings then use without looking at the view again. Zooming and panning change only
 * the view, so layout_view has to run again before the mappings show the new position. Layout,
 * zoom and pan all start from the same clamped centre, which keeps them in agreement about what is
 * on screen.
 */
#include "app/canvas/view_transform.hpp"

#include <algorithm>
#include <cmath>

#include "kyr_core/log.hpp"

namespace brelva {

using kyr_core::PointF;
using kyr_core::RectF;

namespace {

constexpr float degrees_to_radians = 0.017453292f;

struct Turn {
  float cos = 1.0f;
  float sin = 0.0f;
};

Turn turn_of(const CanvasView& view) {
  if (view.rotation == 0.0f) return {};
  const float radians = view.rotation * degrees_to_radians;
  return {std::cos(radians), std::sin(radians)};
}

// A screen offset from the viewport centre, turned back into the image's
// unrotated, unmirrored frame.
PointF unturn(PointF d, Turn turn, bool mirror) {
  // The inverse of the turn in view_image_to_screen, which mirrors first and turns second, so here
  // the mirror is undone last. The second component reads d.x rather than the flipped x, as
  // mirroring leaves it alone.
  float x = d.x * turn.cos + d.y * turn.sin;
  if (mirror) x = -x;
  return {x, d.y * turn.cos - d.x * turn.sin};
}

PointF centre_of(RectF rect) { return {(rect.left + rect.right) / 2.0f, (rect.top + rect.bottom) / 2.0f}; }

// Clamps at the view's current zoom, so callers must ask before they change it.
PointF effective_centre(const CanvasView& view, RectF canvas, std::uint32_t width, std::uint32_t height) {
  const auto [x, y] =
      clamp_view_pan(view, canvas.width(), canvas.height(), static_cast<float>(width), static_cast<float>(height));
  return {x, y};
}

}  // namespace

PointF view_screen_to_image(const ViewTransform& view, PointF screen) {
  const PointF turned =
      unturn({screen.x - view.viewport_center.x, screen.y - view.viewport_center.y}, {view.cos, view.sin}, view.mirror);
  return {(view.viewport_center.x + turned.x - view.origin.x) / view.zoom,
          (view.viewport_center.y + turned.y - view.origin.y) / view.zoom};
}

// Scales and places the point, then mirrors and turns it about the viewport centre. Keep this
// order in step with unturn, or round trips stop matching.
PointF view_image_to_screen(const ViewTransform& view, PointF image) {
  float dx = view.origin.x + image.x * view.zoom - view.viewport_center.x;
  const float dy = view.origin.y + image.y * view.zoom - view.viewport_center.y;
  if (view.mirror) dx = -dx;
  return {view.viewport_center.x + dx * view.cos - dy * view.sin,
          view.viewport_center.y + dx * view.sin + dy * view.cos};
}

RectF view_screen_rect_to_image(const ViewTransform& view, RectF screen) {
  // A turn can make any corner the extreme one, and a mirror swaps left and right, so the bounds
  // are taken over all four.
  const PointF corners[] = {view_screen_to_image(view, {screen.left, screen.top}),
                            view_screen_to_image(view, {screen.right, screen.top}),
                            view_screen_to_image(view, {screen.right, screen.bottom}),
                            view_screen_to_image(view, {screen.left, screen.bottom})};
  RectF out{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (const PointF& p : corners) {
    out.left = std::min(out.left, p.x);
    out.top = std::min(out.top, p.y);
    out.right = std::max(out.right, p.x);
    out.bottom = std::max(out.bottom, p.y);
  }
  return out;
}

ViewTransform layout_view(CanvasView& view, RectF canvas, std::uint32_t image_width, std::uint32_t image_height,
                          float pixels_per_point) {
  const PointF c = effective_centre(view, canvas, image_width, image_height);
  // The clamped centre is stored, so a pan past the limit does not pile up from frame to frame.
  view.centre_x = c.x;
  view.centre_y = c.y;
  ViewTransform out;
  out.zoom = view.zoom;
  out.mirror = view.mirror;
  out.viewport_center = centre_of(canvas);
  // Puts image point c at the viewport centre: with the middle at 600, c.x 2000 and zoom 1, the
  // origin is -1400.
  out.origin = {out.viewport_center.x - c.x * view.zoom, out.viewport_center.y - c.y * view.zoom};
  const Turn turn = turn_of(view);
  out.cos = turn.cos;
  out.sin = turn.sin;
  // The scale must be positive because it is also the divisor. At scale 2 an origin of 10.7
  // becomes 21.4, then 21, then 10.5.
  if (view.rotation == 0.0f && pixels_per_point > 0.0f) {
    // Whole device pixels keep a 100 % image sharp, texel for pixel.
    out.origin.x = std::trunc(out.origin.x * pixels_per_point) / pixels_per_point;
    out.origin.y = std::trunc(out.origin.y * pixels_per_point) / pixels_per_point;
  }
  return out;
}

void zoom_view_about(CanvasView& view, float zoom, PointF point, RectF canvas, std::uint32_t image_width,
                     std::uint32_t image_height) {
  const PointF c = effective_centre(view, canvas, image_width, image_height);
  const PointF middle = centre_of(canvas);
  const PointF d = unturn({point.x - middle.x, point.y - middle.y}, turn_of(view), view.mirror);
  const float z0 = view.zoom;
  // The image point under the pointer is c + d / z0 and must equal the new centre + d / zoom.
  // Going from zoom 1 to 2 with the pointer 100 right of the middle moves the centre by 100 - 50 =
  // 50. Neither zoom may be zero.
  view.centre_x = c.x + d.x / z0 - d.x / zoom;
  view.centre_y = c.y + d.y / z0 - d.y / zoom;
  view.zoom = zoom;
  view.centre_set = true;
}

void pan_view_by(CanvasView& view, PointF delta, RectF canvas, std::uint32_t image_width, std::uint32_t image_height) {
  const PointF c = effective_centre(view, canvas, image_width, image_height);
  const PointF d = unturn(delta, turn_of(view), view.mirror);
  // Subtracted because dragging the image right brings what lies further left to the middle. The
  // result is clamped at the next layout.
  view.centre_x = c.x - d.x / view.zoom;
  view.centre_y = c.y - d.y / view.zoom;
  view.centre_set = true;
}

void report_canvas_complete(CanvasFrame& frame) {
  // Logs once for each newly shown state, and only when its tiles are complete; repeated calls
  // with the same state do nothing.
  if (!frame.tiles_complete || frame.shown == frame.reported) return;
  frame.reported = frame.shown;
  kyr_core::log_debug("brelva::canvas", "canvas complete");
}

}  // namespace brelva
