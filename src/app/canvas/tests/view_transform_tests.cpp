/*
 * Checks the mapping between screen and image points by laying a view out, sending points through
 * the mappings and comparing the results within small tolerances. The zoom and pan tests follow
 * one pattern: they note the image point under the pointer, change the view, lay it out again and
 * look up the same point, since a transform made before the change still holds the old origin. The
 * shared canvas is 1000 by 700 with its centre at (600, 400), which the expected origins build on.
 */
#include "app/canvas/view_transform.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kyr_core/zoom.hpp"

namespace brelva {
namespace {

using kyr_core::PointF;
using kyr_core::RectF;

constexpr RectF canvas{100, 50, 1100, 750};

TEST(ViewTransform, ScreenToImageAndBackAtEveryPresetAndRotation) {
  for (const float zoom : kyr_core::zoom_presets)
    for (const float rotation : {0.0f, 0.5f, 30.0f, 90.0f, -135.0f, 180.0f})
      for (const bool mirror : {false, true}) {
        CanvasView view;
        view.zoom = zoom;
        view.rotation = rotation;
        view.mirror = mirror;
        const ViewTransform t = layout_view(view, canvas, 4000, 3000, 1.0f);
        // Two opposite canvas corners, where an error in the turn shows most, and a fractional
        // point near the middle.
        for (const PointF screen : {PointF{100, 50}, PointF{613.25f, 402.5f}, PointF{1100, 750}}) {
          const PointF back = view_image_to_screen(t, view_screen_to_image(t, screen));
          EXPECT_NEAR(back.x, screen.x, 1e-2f) << zoom << " " << rotation << " " << mirror;
          EXPECT_NEAR(back.y, screen.y, 1e-2f) << zoom << " " << rotation << " " << mirror;
        }
      }
}

TEST(ViewTransform, OnlyAnUnrotatedOriginSnapsToDevicePixels) {
  CanvasView view;
  view.zoom = 0.33f;
  view.centre_set = true;
  view.centre_x = 1234.567f;
  view.centre_y = 987.123f;
  ViewTransform t = layout_view(view, {0.3f, 0.3f, 1000.7f, 700.1f}, 4000, 3000, 2.0f);
  EXPECT_TRUE(t.axis_aligned());
  // At two device pixels per point a snapped origin is a multiple of 0.5, so doubling it must give
  // a whole number.
  EXPECT_EQ(t.origin.x * 2, std::trunc(t.origin.x * 2));
  EXPECT_EQ(t.origin.y * 2, std::trunc(t.origin.y * 2));

  view.rotation = 0.5f;
  t = layout_view(view, {0.3f, 0.3f, 1000.7f, 700.1f}, 4000, 3000, 2.0f);
  EXPECT_FALSE(t.axis_aligned());
  // layout_view has written the centre it used back into the view, so this holds even if the pan
  // was clamped.
  EXPECT_FLOAT_EQ(t.origin.x, t.viewport_center.x - view.centre_x * view.zoom);
}

TEST(ViewTransform, ZoomAboutAPointKeepsTheImagePointUnderIt) {
  for (const float rotation : {0.0f, 40.0f})
    for (const bool mirror : {false, true}) {
      CanvasView view;
      view.rotation = rotation;
      view.mirror = mirror;
      view.zoom = 31.0f;
      const PointF pointer{300, 200};
      // A scale of 0 turns snapping off. A snapped origin can shift by almost a pixel, about 0.03
      // image pixels at zoom 31, which would exceed the tolerance below.
      const PointF before = view_screen_to_image(layout_view(view, canvas, 4000, 3000, 0.0f), pointer);
      // 31 × 1.5 = 46.5 is clamped to 32 by the caller, because zoom_view_about takes the zoom as
      // given.
      zoom_view_about(view, std::clamp(view.zoom * 1.5f, min_view_zoom, max_view_zoom), pointer, canvas, 4000, 3000);
      EXPECT_EQ(view.zoom, 32.0f);
      EXPECT_TRUE(view.centre_set);
      const PointF after = view_screen_to_image(layout_view(view, canvas, 4000, 3000, 0.0f), pointer);
      EXPECT_NEAR(after.x, before.x, 1e-2f);
      EXPECT_NEAR(after.y, before.y, 1e-2f);
    }
}

TEST(ViewTransform, AMirroredViewFlipsLeftAndRightButPansWithThePointer) {
  CanvasView view;
  view.mirror = true;
  view.zoom = 1.0f;
  ViewTransform t = layout_view(view, canvas, 4000, 3000, 1.0f);
  // Left of the viewport centre shows the right half of the image.
  EXPECT_GT(view_screen_to_image(t, {t.viewport_center.x - 100, t.viewport_center.y}).x, 2000.0f);

  const PointF grab{500, 400};
  const PointF held = view_screen_to_image(t, grab);
  // Mirroring turns the 30 to the right into -30 in the image's frame, so centre_x grows by 30
  // while centre_y grows by 20.
  pan_view_by(view, {30, -20}, canvas, 4000, 3000);
  t = layout_view(view, canvas, 4000, 3000, 1.0f);
  const PointF moved = view_screen_to_image(t, {grab.x + 30, grab.y - 20});
  EXPECT_NEAR(moved.x, held.x, 1e-3f);
  EXPECT_NEAR(moved.y, held.y, 1e-3f);
}

TEST(ViewTransform, ASmallImageStaysCentredWhateverThePan) {
  CanvasView view;
  pan_view_by(view, {300, 300}, canvas, 256, 256);
  const ViewTransform t = layout_view(view, canvas, 256, 256, 1.0f);
  EXPECT_EQ(t.origin.x, 600.0f - 128.0f);
  EXPECT_EQ(t.origin.y, 400.0f - 128.0f);
}

TEST(ViewTransform, ARotatedScreenRectangleMapsToItsAxisAlignedBounds) {
  ViewTransform t;
  t.viewport_center = {50, 50};
  t.cos = 0.0f;
  t.sin = 1.0f;  // a quarter turn
  // With this turn an offset (dx, dy) becomes (dy, -dx), so the 100 by 20 strip comes out 20 wide
  // and 100 high.
  const RectF image = view_screen_rect_to_image(t, {0, 0, 100, 20});
  EXPECT_NEAR(image.width(), 20.0f, 1e-4f);
  EXPECT_NEAR(image.height(), 100.0f, 1e-4f);
}

}  // namespace
}  // namespace brelva
