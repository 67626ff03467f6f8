// The Line / Curve tool driven through the tool interface.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "kyr_core/raster.hpp"
#include "kyr_core/smoothing.hpp"
#include "kyr_tools/shape_edit.hpp"
#include "kyr_tools/tool.hpp"
#include "tool_test_support.hpp"

namespace kyr_tools {
namespace {

using kyr_core::ColorBgra;
using kyr_core::PointF;
using kyr_doc::StepDirection;
using testing_support::Session;
using testing_support::at;
using testing_support::patterned;
using testing_support::raster_document;

// Collects the points in overlay order, so index 0 is the start of the line and the last is its
// end. std::get throws if the overlay holds anything but handles, which makes each use a check of
// that as well.
std::vector<PointF> handles(const Tool& tool, const kyr_doc::Document& doc) {
  std::vector<PointF> out;
  for (const OverlayShape& s : tool.overlay(doc)) out.push_back(std::get<OverlayShape::Handle>(s.shape).point);
  return out;
}

struct LineSession : Session {
  std::unique_ptr<Tool> tool = create_tool(ToolKind::LineCurve);
  explicit LineSession(kyr_core::Surface px) : Session(raster_document(std::move(px))) {}
  // Unlike a release-only modifier, Shift is held here during the move as well as at the end.
  void drag(PointF from, PointF to, bool shift = false) {
    auto ctx = context();
    tool->press(ctx, at(from.x, from.y));
    tool->drag(ctx, at((from.x + to.x) / 2, (from.y + to.y) / 2, shift));
    tool->release(ctx, at(to.x, to.y, shift));
  }
};

TEST(LineCurveTool, StraightDragSpreadsThePointsAndStrokesTheLine) {
  LineSession s(patterned(48, 16));
  s.env.pen_width = 3;
  const kyr_core::Surface before = s.pixels();
  s.drag({0, 8}, {30, 8});
  EXPECT_EQ(handles(*s.tool, s.document), (std::vector<PointF>{{0, 8}, {10, 8}, {20, 8}, {30, 8}}));
  EXPECT_TRUE(s.tool->is_busy());
  // Bytes against the plain stroke of the same curve.
  const std::array<PointF, 4> pts{PointF{0, 8}, {10, 8}, {20, 8}, {30, 8}};
  // Builds the expected coverage independently of the tool, from the same four points, and clips
  // it to the 48 by 16 image.
  const auto cov = kyr_core::stroke_path_coverage(*kyr_core::smooth_path(pts), shape_raster_stroke(3, DashStyle::Solid),
                                                  true, {0, 0, 48, 16});
  kyr_core::Surface expected = before;
  for (std::uint32_t y = 0; y < cov.height; ++y)
    for (std::uint32_t x = 0; x < cov.width; ++x)
      if (const std::uint8_t v = cov.data[std::size_t(y) * cov.width + x]) {
        // Coverage has its own origin, so its coordinates are shifted by cov.x and cov.y to reach
        // the image. The colour is then laid over the original pixel with the coverage as its
        // weight.
        ColorBgra& d = expected.row_mut(std::uint32_t(cov.y) + y)[std::uint32_t(cov.x) + x];
        d = source_over(d, s.env.primary, v);
      }
  EXPECT_TRUE(s.pixels() == expected);
  EXPECT_TRUE(s.history.undo().empty());

  auto ctx = s.context();
  EXPECT_TRUE(s.tool->key(ctx, ToolKey::Enter));
  ASSERT_EQ(s.history.undo().size(), 1u);
  EXPECT_EQ(s.history.undo()[0].title, "Line/Curve");
  EXPECT_EQ(s.history.undo()[0].icon, kyr_doc::HistoryIcon::ToolEdit);
  EXPECT_FALSE(s.tool->is_busy());
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Undo));
  EXPECT_TRUE(s.pixels() == before);
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Redo));
  EXPECT_TRUE(s.pixels() == expected);
}

TEST(LineCurveTool, ShiftSnapsKeepingTheDistance) {
  LineSession s(patterned(128, 16));
  // The drag is about 4.6° off horizontal and snaps to 0°. Its length, the root of 100² + 8², or
  // about 100.32, is kept, so the end lies slightly beyond x = 100.
  s.drag({0, 0}, {100, 8}, true);
  const PointF end = handles(*s.tool, s.document).back();
  EXPECT_NEAR(end.x, 100.32f, 0.005f);
  EXPECT_NEAR(end.y, 0.0f, 1e-4f);
}

TEST(LineCurveTool, ClickLeavesNothingInEitherMode) {
  for (const bool vector : {false, true}) {
    LineSession s(patterned(16, 16));
    s.env.vector_shapes = vector;
    const kyr_core::Surface before = s.pixels();
    s.drag({5, 5}, {5, 5});
    // In vector mode a line gets a layer of its own, so a click must not leave an empty one
    // behind.
    EXPECT_EQ(s.document.layers.size(), 1u);
    EXPECT_TRUE(s.pixels() == before);
    EXPECT_TRUE(s.history.undo().empty());
    EXPECT_FALSE(s.tool->is_busy());
  }
}

TEST(LineCurveTool, HandlesBendAndDroppingTheEndOnTheStartAbandons) {
  LineSession s(patterned(64, 64));
  const kyr_core::Surface before = s.pixels();
  s.drag({0, 30}, {60, 30});
  auto ctx = s.context();
  // Point 1 (20, 30) and point 2 (40, 30) are both in reach: point 1 wins.
  ToolInput press = at(30, 30);
  // Both points are exactly 10 px away, so the radius must be inclusive and the tie goes to the
  // lower index.
  press.handle_radius = 10;
  s.tool->press(ctx, press);
  EXPECT_EQ(s.tool->cursor_hint(), CursorHint::Move);
  s.tool->drag(ctx, at(20, 10));
  s.tool->release(ctx, at(20, 10));
  // The point lands on the pointer itself. Keeping the 10 px gap from the press would have put it
  // at (10, 10).
  EXPECT_EQ(handles(*s.tool, s.document)[1], (PointF{20, 10}));
  EXPECT_EQ(handles(*s.tool, s.document)[2], (PointF{40, 30}));
  // The line is still bent at this point, but it is abandoned all the same once its end is dropped
  // on its start.
  s.tool->press(ctx, at(60, 30));
  s.tool->drag(ctx, at(0, 30));
  s.tool->release(ctx, at(0, 30));
  EXPECT_FALSE(s.tool->is_busy());
  EXPECT_TRUE(s.pixels() == before);
  EXPECT_TRUE(s.history.undo().empty());
}

TEST(LineCurveTool, ArrowHeadsOpenAndFilled) {
  struct Case {
    LineCap cap;
    bool inside_painted;
  };
  for (const Case c : {Case{LineCap::Arrow, false}, Case{LineCap::ArrowFilled, true}}) {
    LineSession s(kyr_core::Surface(80, 40));
    s.env.pen_width = 4;
    // Without antialiasing a pixel is either fully painted or empty, so alpha can be compared with
    // 255 and 0.
    s.env.antialiasing = false;
    s.env.start_cap = c.cap;
    s.drag({10, 20}, {70, 20});
    const auto& px = s.pixels();
    // The wings end 13 px behind the tip, 0.5 rad to either side: a point
    // nine tenths of the way out is painted.
    const PointF w1{10 + 0.9f * 13 * std::cos(0.5f), 20 + 0.9f * 13 * std::sin(0.5f)};
    const PointF w2{10 + 0.9f * 13 * std::cos(0.5f), 20 - 0.9f * 13 * std::sin(0.5f)};
    EXPECT_EQ(px.row(std::uint32_t(w1.y))[std::uint32_t(w1.x)].a, 255);
    EXPECT_EQ(px.row(std::uint32_t(w2.y))[std::uint32_t(w2.x)].a, 255);
    // This pixel lies 9 px behind the tip and 2 px off the axis, between the wings but at the edge
    // of the 4 px shaft, so only a filled head paints it.
    EXPECT_EQ(px.row(22)[19].a == 255, c.inside_painted) << int(c.cap);
    EXPECT_EQ(px.row(20)[40].a, 255);
    EXPECT_EQ(px.row(20)[71].a, 0);  // flat end
  }
}

TEST(LineCurveTool, ShortArrowedLineKeepsAPart) {
  LineSession s(kyr_core::Surface(40, 40));
  s.env.pen_width = 10;
  s.env.start_cap = LineCap::ArrowFilled;
  s.env.end_cap = LineCap::ArrowFilled;
  // The line is 9 px long, less than the 13 px wings of a 4 px pen above, so two heads leave no
  // natural room for a shaft. The middle must still be painted and the line recorded.
  s.drag({15, 20}, {24, 20});
  EXPECT_EQ(s.pixels().row(20)[19].a, 255);
  auto ctx = s.context();
  s.tool->commit(ctx);
  EXPECT_EQ(s.history.undo().size(), 1u);
}

TEST(LineCurveTool, VectorShapeAndCaps) {
  for (const LineCap cap : {LineCap::Rounded, LineCap::Arrow}) {
    LineSession s(patterned(64, 64));
    s.env.vector_shapes = true;
    s.env.start_cap = cap;
    s.env.pen_width = 5;
    s.drag({4, 4}, {40, 22});
    ASSERT_EQ(s.document.layers.size(), 2u);
    EXPECT_EQ(s.document.layers[1].properties.name, "Line/Curve");
    const std::array<PointF, 4> pts{PointF{4, 4}, {16, 10}, {28, 16}, {40, 22}};
    // The expected shape is the curve through points at thirds of the drag, with a stroke and no
    // fill. A rounded cap carries over as Round, while an arrow is stored as Butt.
    kyr_content::Shape want;
    want.path = path_elements(*kyr_core::smooth_path(pts));
    want.stroke = kyr_content::StrokeStyle{s.env.primary, 5, kyr_core::LineJoin::Miter,
                                           cap == LineCap::Rounded ? kyr_core::LineCap::Round : kyr_core::LineCap::Butt,
                                           4.0, {}};
    const auto& v = std::get<kyr_doc::Layer::Vector>(s.document.layers[1].content);
    EXPECT_TRUE(shapes_equal(v.source.shapes, std::vector{want}));
    // A press away from the handles records the line and starts another.
    auto ctx = s.context();
    s.tool->press(ctx, at(60, 60));
    ASSERT_EQ(s.history.undo().size(), 1u);
    EXPECT_EQ(s.history.undo()[0].icon, kyr_doc::HistoryIcon::NewLayer);
    // Cancelling drops only the line that the last press started. The recorded one keeps its
    // layer, so two layers remain.
    s.tool->cancel(ctx);
    EXPECT_EQ(s.document.layers.size(), 2u);
  }
}

TEST(LineCurveTool, OptionChangesRedrawTheOpenLineAndEscapeRestores) {
  LineSession s(patterned(48, 48));
  const kyr_core::Surface before = s.pixels();
  s.env.pen_width = 1;
  s.drag({4, 24}, {44, 24});
  // Row 28 is 4 px below the line: a 1 px pen cannot reach it, but a 12 px pen extends 6 px to
  // each side and covers it.
  const ColorBgra untouched = s.pixels().row(28)[20];
  EXPECT_EQ(untouched, before.row(28)[20]);
  s.env.pen_width = 12;
  auto ctx = s.context();
  // Changing the environment does nothing by itself; this call makes the tool redraw the open
  // line. Escape must then restore the pixels from before the drag, not those of the thinner line.
  s.tool->options_changed(ctx);
  EXPECT_EQ(s.pixels().row(28)[20], s.env.primary);
  EXPECT_TRUE(s.tool->key(ctx, ToolKey::Escape));
  EXPECT_TRUE(s.pixels() == before);
  EXPECT_TRUE(s.history.undo().empty());
}

}  // namespace
}  // namespace kyr_tools
