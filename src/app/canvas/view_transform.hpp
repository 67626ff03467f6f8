#pragma once
// The mapping between screen points and image pixels that one canvas frame
// uses, derived from the window's `CanvasView`, and the two view changes the
// canvas makes itself (zoom about a point, pan). Headless: the canvas, the
// tool routing and the View commands share it.

#include <cstdint>
#include <optional>

#include "app/documents/document_window.hpp"
#include "kyr_core/geometry.hpp"

namespace brelva {

struct ViewTransform {
  // Screen position of image pixel (0, 0) before rotation and mirroring.
  kyr_core::PointF origin;
  float zoom = 1.0f;
  kyr_core::PointF viewport_center;
  float cos = 1.0f;
  float sin = 0.0f;
  bool mirror = false;

  // Neither rotated nor mirrored: tiles and backdrop are plain rectangles.
  bool axis_aligned() const { return cos == 1.0f && sin == 0.0f && !mirror; }
};

// Unrounded image point under a screen point.
kyr_core::PointF view_screen_to_image(const ViewTransform& view, kyr_core::PointF screen);
kyr_core::PointF view_image_to_screen(const ViewTransform& view, kyr_core::PointF image);
// The axis-aligned image bounds of a screen rectangle (of its turned corners
// when the view is rotated).
kyr_core::RectF view_screen_rect_to_image(const ViewTransform& view, kyr_core::RectF screen);

// The frame's transform for a canvas content rectangle; writes the effective
// (clamped) centre back into the view. `pixels_per_point` snaps an unrotated
// image origin to the device pixel grid.
ViewTransform layout_view(CanvasView& view, kyr_core::RectF canvas, std::uint32_t image_width,
                          std::uint32_t image_height, float pixels_per_point);

// The image point under `point` stays there while the zoom becomes `zoom`.
void zoom_view_about(CanvasView& view, float zoom, kyr_core::PointF point, kyr_core::RectF canvas,
                     std::uint32_t image_width, std::uint32_t image_height);
// The image moves by `delta` screen points.
void pan_view_by(CanvasView& view, kyr_core::PointF delta, kyr_core::RectF canvas, std::uint32_t image_width,
                 std::uint32_t image_height);

// What the canvas learnt about itself in its last frame; read by the drop
// handling, the View commands and the status bar, possibly a frame late.
struct CanvasFrame {
  // The content rectangle (without the rulers); valid once `known`.
  kyr_core::RectF rect;
  bool known = false;
  bool pointer_over = false;
  kyr_core::PointF pointer;
  // With a document shown: the frame's transform and the image's rectangle
  // in unrotated screen space.
  std::optional<ViewTransform> view;
  kyr_core::RectF image_rect;
  // The image pixel under the pointer, when inside the image.
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer_pixel;
  // This frame showed every visible tile up to date; `shown` tells the
  // window, its revision and the view apart, and `reported` is the last
  // `shown` logged as complete once on screen (`report_canvas_complete`).
  bool tiles_complete = false;
  std::uint64_t shown = 0;
  std::uint64_t reported = 0;
};

// After the frame is on screen: logs "canvas complete" (brelva::canvas,
// debug) when it showed the whole picture of a window, revision or view it
// had not yet reported complete. Window tests wait for this line before they look
// at the canvas.
void report_canvas_complete(CanvasFrame& frame);

}  // namespace brelva
