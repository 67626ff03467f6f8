// The shape tools driven through the tool interface, raster and vector.
#include <gtest/gtest.h>

#include <vector>

#include "kyr_core/raster.hpp"
#include "kyr_tools/shape_edit.hpp"
#include "kyr_tools/tool.hpp"
#include "tool_test_support.hpp"

namespace kyr_tools {
namespace {

using kyr_content::PathElement;
using kyr_content::Shape;
using kyr_core::ColorBgra;
using kyr_core::PointF;
using kyr_doc::StepDirection;
using testing_support::Session;
using testing_support::at;
using testing_support::patterned;
using testing_support::raster_document;

// All events go through one context, as in one live gesture. The halfway drag makes the tool draw
// a smaller shape first, so the tests also catch preview pixels left behind; the final shape spans
// from and to only.
void gesture(Tool& tool, Session& s, PointF from, PointF to, bool shift = false, bool secondary = false) {
  auto ctx = s.context();
  tool.press(ctx, at(from.x, from.y, shift, secondary));
  tool.drag(ctx, at((from.x + to.x) / 2, (from.y + to.y) / 2, shift, secondary));
  tool.release(ctx, at(to.x, to.y, shift, secondary));
}

// Pixels painted with this coverage over src, as the edit must paint them.
kyr_core::Surface painted(kyr_core::Surface src, const kyr_core::CoveragePatch& c, const PaintMode& mode) {
  // The patch is row-major with its own origin at c.x, c.y. The casts below need that origin to be
  // non-negative and the patch to lie within src, which the caller ensures by clipping the
  // coverage to the layer.
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x) {
      const std::uint8_t v = c.data[std::size_t(y) * c.width + x];
      if (!v) continue;
      ColorBgra& d = src.row_mut(std::uint32_t(c.y) + y)[std::uint32_t(c.x) + x];
      d = apply_paint_mode(mode, d, c.x + int(x), c.y + int(y), v, true);
    }
  return src;
}

// The expected pixels are computed without the tool: path, coverage, then painted() over the
// untouched copy. The corners are fractional, so partly covered edge pixels are compared too. The
// comparison is exact, with no tolerance for rounding, and undo and redo must each return the same
// pixels.
TEST(ShapeTool, RasterRectangleEqualsItsPathCoverageAndUndoes) {
  for (const ShapeDrawType type : {ShapeDrawType::Interior, ShapeDrawType::Outline}) {
    Session s(raster_document(patterned(64, 48)));
    s.env.shape_draw_type = type;
    s.env.primary = {0, 0, 200, 255};
    s.env.pen_width = 3;
    const kyr_core::Surface before = s.pixels();
    auto tool = create_tool(ToolKind::Rectangle);
    gesture(*tool, s, {5.5f, 4.25f}, {40.5f, 30.75f});
    const auto path = shape_path(0, std::vector<PointF>{{5.5f, 4.25f}, {40.5f, 30.75f}}, false);
    ASSERT_TRUE(path);
    const kyr_core::RectI clip{0, 0, 64, 48};
    const kyr_core::CoveragePatch cov = type == ShapeDrawType::Interior
                                            ? kyr_core::fill_path_coverage(*path, true, clip)
                                            : kyr_core::stroke_path_coverage(*path, shape_raster_stroke(3, DashStyle::Solid), true, clip);
    const kyr_core::Surface expected = painted(before, cov, PaintMode::Paint{s.env.primary});
    EXPECT_TRUE(s.pixels() == expected);
    ASSERT_EQ(s.history.undo().size(), 1u);
    EXPECT_EQ(s.history.undo()[0].title, "Rectangle");
    EXPECT_EQ(s.history.undo()[0].icon, kyr_doc::HistoryIcon::ToolEdit);
    EXPECT_FALSE(tool->is_busy());
    ASSERT_TRUE(s.history.step(s.document, StepDirection::Undo));
    EXPECT_TRUE(s.pixels() == before);
    ASSERT_TRUE(s.history.step(s.document, StepDirection::Redo));
    EXPECT_TRUE(s.pixels() == expected);
  }
}

// Kind 0 is the rectangle, 1 the rounded rectangle and 2 the ellipse.
TEST(ShapeTool, GeometryTable) {
  struct Case {
    std::uint8_t kind;
    PointF a, b;
    bool shift;
    kyr_core::RectF bounds;  // left, top, right, bottom
    PointF first;
  };
  // In the first row the drag is 6 left and 20 down; the longer side wins and the square runs left
  // from 10 to -10. The corner radius is 20 but at most half the shorter side: 30 / 2 = 15, and 0
  // for a box without width. The rounded path starts on the top edge after the corner, at {20, 0}
  // or {15, 0}, and the ellipse at its rightmost point {40, 10}.
  const std::vector<Case> cases{
      {0, {10, 10}, {4, 30}, true, {-10, 10, 10, 30}, {-10, 10}},   // shift squares toward the drag
      {1, {0, 0}, {100, 100}, false, {0, 0, 100, 100}, {20, 0}},     // radius 20
      {1, {0, 0}, {30, 100}, false, {0, 0, 30, 100}, {15, 0}},       // radius 15
      {1, {0, 0}, {0, 50}, false, {0, 0, 0, 50}, {0, 0}},            // radius 0: a plain rectangle
      {2, {0, 0}, {40, 20}, false, {0, 0, 40, 20}, {40, 10}},
  };
  for (const Case& c : cases) {
    const auto path = shape_path(c.kind, std::vector<PointF>{c.a, c.b}, c.shift);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->bounds(), c.bounds) << int(c.kind);
    EXPECT_EQ(path->points().front(), c.first) << int(c.kind);
  }
  const auto ellipse = shape_path(2, std::vector<PointF>{{0, 0}, {400, 200}}, false);
  for (const kyr_core::PathVerb v : ellipse->verbs())
    EXPECT_TRUE(v == kyr_core::PathVerb::Move || v == kyr_core::PathVerb::Quad || v == kyr_core::PathVerb::Close);
  // One curve for each quarter would give Move, four Quads and Close, which is six verbs; more
  // means a quarter was split.
  EXPECT_GT(ellipse->verbs().size(), 6u);  // large quarters are split
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(shape_path(0, std::vector<PointF>{{0, 0}, {inf, 1}}, false));
  // Both corners are finite, but the width of 6e38 is beyond the largest float, about 3.4e38, so
  // the path must be refused as well.
  EXPECT_FALSE(shape_path(0, std::vector<PointF>{{-3e38f, 0}, {3e38f, 1}}, false));
}

TEST(ShapeTool, BothPaintsInteriorInTheOtherColourUnderTheOutline) {
  for (const bool secondary : {false, true}) {
    Session s(raster_document(patterned(40, 40)));
    s.env.shape_draw_type = ShapeDrawType::Both;
    s.env.primary = {0, 0, 255, 255};
    s.env.secondary = {255, 0, 0, 255};
    s.env.pen_width = 4;
    auto tool = create_tool(ToolKind::Rectangle);
    gesture(*tool, s, {5, 5}, {35, 35}, false, secondary);
    const ColorBgra a = secondary ? s.env.secondary : s.env.primary;
    const ColorBgra b = secondary ? s.env.primary : s.env.secondary;
    // The middle pixel is far from the outline. The pen of 4 centred on x = 5 covers 3 to 7, so
    // pixel 5 is fully inside it; the interior reaches there too, and seeing a shows that the
    // outline is painted last.
    EXPECT_EQ(s.pixels().row(20)[20], b);
    EXPECT_EQ(s.pixels().row(20)[5], a);
  }
}

// The rectangle matches the layer's edges, so every pixel has full coverage and holds one of the
// two colours unmixed.
TEST(ShapeTool, HatchedInteriorPaintsThePatternInBothColours) {
  Session s(raster_document(patterned(24, 24)));
  s.env.shape_draw_type = ShapeDrawType::Interior;
  s.env.brush = FillStyle::hatched({5});
  s.env.primary = {0, 0, 255, 255};
  s.env.secondary = {0, 255, 0, 255};
  auto tool = create_tool(ToolKind::Rectangle);
  gesture(*tool, s, {0, 0}, {24, 24});
  for (std::uint32_t y = 0; y < 24; ++y)
    for (std::uint32_t x = 0; x < 24; ++x)
      EXPECT_EQ(s.pixels().row(y)[x],
                kyr_core::HatchStyle{5}.covers(int(x), int(y)) ? s.env.primary : s.env.secondary);
}

TEST(ShapeTool, ClickWithoutMovementRecordsNothingInRasterMode) {
  Session s(raster_document(patterned(20, 20)));
  s.env.shape_draw_type = ShapeDrawType::Both;
  const kyr_core::Surface before = s.pixels();
  // The three tools share one session, so an entry or a changed pixel from one of them fails the
  // checks at the end.
  for (const ToolKind kind : {ToolKind::Rectangle, ToolKind::Ellipse, ToolKind::FreeformShape}) {
    auto tool = create_tool(kind);
    auto ctx = s.context();
    tool->press(ctx, at(7, 7));
    tool->release(ctx, at(7, 7));
  }
  EXPECT_TRUE(s.pixels() == before);
  EXPECT_TRUE(s.history.undo().empty());
}

TEST(ShapeTool, EnterMidDragRecordsAndEscapeRestores) {
  Session s(raster_document(patterned(32, 32)));
  s.env.shape_draw_type = ShapeDrawType::Interior;
  const kyr_core::Surface before = s.pixels();
  auto tool = create_tool(ToolKind::Ellipse);
  auto ctx = s.context();
  tool->press(ctx, at(2, 2));
  tool->drag(ctx, at(20, 20));
  // Kept while the drag is still open: Enter must record just this shape, and the drag and release
  // that follow from the same press must change nothing.
  const kyr_core::Surface drawn = s.pixels();
  EXPECT_TRUE(tool->key(ctx, ToolKey::Enter));
  tool->drag(ctx, at(30, 30));
  tool->release(ctx, at(30, 30));
  EXPECT_TRUE(s.pixels() == drawn);
  EXPECT_EQ(s.history.undo().size(), 1u);

  tool->press(ctx, at(2, 2));
  tool->drag(ctx, at(30, 10));
  // Escape goes back to the state before this press, which still holds the ellipse recorded by
  // Enter, not to the untouched layer.
  EXPECT_TRUE(tool->key(ctx, ToolKey::Escape));
  EXPECT_TRUE(s.pixels() == drawn);
  EXPECT_EQ(s.history.undo().size(), 1u);
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Undo));
  EXPECT_TRUE(s.pixels() == before);
}

TEST(ShapeTool, SelectionLimitsRasterShapes) {
  Session s(raster_document(patterned(16, 16)));
  // Only the left 8 of 16 columns are selected, while the rectangle covers the whole layer.
  kyr_core::Mask sel = kyr_core::Mask::from_rect(16, 16, {0, 0, 8, 16});
  s.document.replace_selection(sel);
  s.env.shape_draw_type = ShapeDrawType::Interior;
  const kyr_core::Surface before = s.pixels();
  auto tool = create_tool(ToolKind::Rectangle);
  gesture(*tool, s, {0, 0}, {16, 16});
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 16; ++x)
      EXPECT_EQ(s.pixels().row(y)[x], x < 8 ? s.env.primary : before.row(y)[x]) << x << "," << y;
}

// Builds a shape with a stroke and no fill. The join, the cap and the value 4.0 are fixed here, so
// the tool has to produce the same ones to pass. An empty dash list means a solid line.
Shape expected_outline(std::vector<PathElement> path, ColorBgra color, double width, std::vector<double> dash) {
  Shape shape;
  shape.path = std::move(path);
  shape.stroke = kyr_content::StrokeStyle{color, width, kyr_core::LineJoin::Miter, kyr_core::LineCap::Butt, 4.0,
                                          std::move(dash)};
  return shape;
}

TEST(ShapeTool, VectorModeMakesALayerWithTheExactShape) {
  Session s(raster_document(patterned(32, 32)));
  s.env.vector_shapes = true;
  s.env.pen_width = 2;
  s.env.dash = DashStyle::DashDot;
  s.env.brush = FillStyle::hatched({4});  // vector fills are always solid
  auto tool = create_tool(ToolKind::Rectangle);
  gesture(*tool, s, {2, 3}, {20, 25});
  ASSERT_EQ(s.document.layers.size(), 2u);
  EXPECT_EQ(s.layer, 1u);
  EXPECT_EQ(s.document.layers[1].properties.name, "Rectangle");
  // Refers into the new layer, so it must not be used after the undo below removes that layer; the
  // last check fetches the shapes anew.
  const auto& v = std::get<kyr_doc::Layer::Vector>(s.document.layers[1].content);
  const std::vector<Shape> want{expected_outline(
      {PathElement::move_to({2, 3}), PathElement::line_to({20, 3}), PathElement::line_to({20, 25}),
       PathElement::line_to({2, 25}), PathElement::close_path()},
      s.env.primary, 2, {6, 2, 2, 2})};
  EXPECT_TRUE(shapes_equal(v.source.shapes, want));
  std::vector<Shape> other = want;
  // Only one dash length differs, 2.5 for 2, which shapes_equal must notice; otherwise the check
  // above would prove little.
  other[0].stroke->dash.back() = 2.5;
  EXPECT_FALSE(shapes_equal(v.source.shapes, other));
  ASSERT_EQ(s.history.undo().size(), 1u);
  EXPECT_EQ(s.history.undo()[0].icon, kyr_doc::HistoryIcon::NewLayer);
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Undo));
  EXPECT_EQ(s.document.layers.size(), 1u);
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Redo));
  ASSERT_EQ(s.document.layers.size(), 2u);
  EXPECT_TRUE(shapes_equal(std::get<kyr_doc::Layer::Vector>(s.document.layers[1].content).source.shapes, want));
}

// Raster shapes drop a click without movement, but a vector click is kept as a layer with one
// shape of no size.
TEST(ShapeTool, VectorClickRecordsTheDegenerateShapeAndEscapeRemovesTheLayer) {
  Session s(raster_document(patterned(16, 16)));
  s.env.vector_shapes = true;
  auto tool = create_tool(ToolKind::Rectangle);
  auto ctx = s.context();
  tool->press(ctx, at(5, 5));
  tool->release(ctx, at(5, 5));
  ASSERT_EQ(s.document.layers.size(), 2u);
  EXPECT_EQ(std::get<kyr_doc::Layer::Vector>(s.document.layers[1].content).source.shapes.size(), 1u);
  EXPECT_EQ(s.history.undo().size(), 1u);

  tool->press(ctx, at(1, 1));
  tool->drag(ctx, at(9, 9));
  EXPECT_EQ(s.document.layers.size(), 3u);
  EXPECT_EQ(s.layer, 2u);
  // The unfinished layer is removed, the active index goes back from 2 to 1 and the recorded click
  // stays the only entry.
  EXPECT_TRUE(tool->key(ctx, ToolKey::Escape));
  EXPECT_EQ(s.document.layers.size(), 2u);
  EXPECT_EQ(s.layer, 1u);
  EXPECT_TRUE(ctx.full_refresh);
  EXPECT_EQ(s.history.undo().size(), 1u);
}

TEST(ShapeTool, VectorMaskGetsShapesThroughTheInverseTransform) {
  Session s(raster_document(patterned(32, 32)));
  // Scales by 2 and moves by {4, 6}. The drag is in document coordinates, so the stored shape
  // needs the inverse: {8, 10} becomes {(8 - 4) / 2, (10 - 6) / 2} = {2, 2}, and {12, 14} becomes
  // {4, 4}.
  const kyr_content::Affine t{2, 0, 0, 2, 4, 6};
  const std::vector<Shape> existing{expected_outline({PathElement::move_to({0, 0}), PathElement::line_to({1, 1})},
                                                     {1, 2, 3, 255}, 1, {})};
  s.document.layers[0].mask = kyr_doc::LayerMask::vector(kyr_content::VectorSource{existing}, t, 32, 32);
  s.env.vector_shapes = true;
  s.env.shape_draw_type = ShapeDrawType::Interior;
  auto tool = create_tool(ToolKind::Rectangle);
  // The argument turns on mask editing, so the shape goes to the mask and no layer is added.
  auto ctx = s.context(true);
  tool->press(ctx, at(8, 10));
  tool->drag(ctx, at(12, 14));
  tool->release(ctx, at(12, 14));
  EXPECT_EQ(s.document.layers.size(), 1u);
  Shape added;
  added.path = {PathElement::move_to({2, 2}), PathElement::line_to({4, 2}), PathElement::line_to({4, 4}),
                PathElement::line_to({2, 4}), PathElement::close_path()};
  added.fill = kyr_content::Fill{s.env.primary, kyr_core::FillRule::NonZero};
  std::vector<Shape> want = existing;
  want.push_back(added);
  const auto& mask = std::get<kyr_doc::LayerMask::Vector>(s.document.layers[0].mask->kind);
  EXPECT_TRUE(shapes_equal(mask.shapes.shapes, want));
  ASSERT_EQ(s.history.undo().size(), 1u);
  EXPECT_EQ(s.history.undo()[0].icon, kyr_doc::HistoryIcon::MaskEdit);
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Undo));
  EXPECT_TRUE(shapes_equal(std::get<kyr_doc::LayerMask::Vector>(s.document.layers[0].mask->kind).shapes.shapes,
                           existing));

  // Escape on the mask puts its shapes back.
  tool->press(ctx, at(8, 10));
  tool->drag(ctx, at(12, 14));
  tool->cancel(ctx);
  EXPECT_TRUE(shapes_equal(std::get<kyr_doc::LayerMask::Vector>(s.document.layers[0].mask->kind).shapes.shapes,
                           existing));
}

TEST(ShapeTool, PressWhileAShapeIsHeldCommitsItFirst) {
  Session s(raster_document(patterned(32, 32)));
  s.env.shape_draw_type = ShapeDrawType::Interior;
  const kyr_core::Surface before = s.pixels();
  auto tool = create_tool(ToolKind::Rectangle);
  auto ctx = s.context();
  tool->press(ctx, at(1, 1));
  tool->drag(ctx, at(10, 10));  // the release never comes
  // The second press finds the first shape still open and must record it as last dragged, to {10,
  // 10}, before it starts its own. Hence two entries, each undone separately.
  tool->press(ctx, at(20, 20));
  // No drag comes between, so the release position alone sets the second corner.
  tool->release(ctx, at(30, 30));
  ASSERT_EQ(s.history.undo().size(), 2u);
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Undo));
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Undo));
  EXPECT_TRUE(s.pixels() == before);
}

// Lengths alternate between drawn and gap and scale with the pen width: a dash is 3 widths, a dot
// and each gap 1. At width 3, DashDot gives 9, 3, 3, 3. A solid line has an empty list.
TEST(ShapeTool, DashTable) {
  EXPECT_TRUE(dash_lengths(DashStyle::Solid, 3).empty());
  EXPECT_EQ(dash_lengths(DashStyle::Dash, 3), (std::vector<double>{9, 3}));
  EXPECT_EQ(dash_lengths(DashStyle::Dot, 3), (std::vector<double>{3, 3}));
  EXPECT_EQ(dash_lengths(DashStyle::DashDot, 3), (std::vector<double>{9, 3, 3, 3}));
  EXPECT_EQ(dash_lengths(DashStyle::DashDotDot, 2), (std::vector<double>{6, 2, 2, 2, 2, 2}));
}

}  // namespace
}  // namespace kyr_tools
