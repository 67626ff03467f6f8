/*
 * Drives the selection tools and the magic wand through press, drag, release and key events, then
 * compares the document's selection mask and the history with expected ones. Except for the box
 * test, which calls selection_rect directly, each test builds a session around one tool, sets its
 * environment before the gesture and reads the results from the same session. Expected masks come
 * from plain mask and flood fill calls, so the tools are checked against those operations.
 */
#include <gtest/gtest.h>

#include "kyr_core/flood.hpp"
#include "kyr_tools/selection_tools.hpp"
#include "tool_fixture.hpp"

namespace kyr_tools {
namespace {

using kyr_core::Mask;
using kyr_core::PointF;
using kyr_core::RectI;
using testing::Modifiers;
using testing::rect_mask;

// The edges 10.4 and 20.6 become 10 and 21, so the width is 11; 10.4 and 15.5 become 10 and 16, so
// the height is 6.
TEST(SelectTool, RectangleRoundsItsBoxAndStaysHardEdged) {
  testing::Session s(ToolKind::RectangleSelect);
  s.gesture({{10.4f, 10.4f}, {14, 12}, {20.6f, 15.5f}});
  ASSERT_EQ(s.records(), 1u);
  EXPECT_EQ(s.last_record().title, "Rectangle Select");
  EXPECT_EQ(s.last_record().icon, kyr_doc::HistoryIcon::MakeSelection);
  EXPECT_EQ(s.document.selection, rect_mask({10, 10, 11, 6}));
  // The whole state is kept before the undo, so the redo is checked against the document and not
  // just its mask.
  const auto before = testing::state_of(s.document);
  s.undo();
  EXPECT_FALSE(s.document.selection);
  s.redo();
  EXPECT_EQ(testing::state_of(s.document), before);
}

TEST(SelectTool, SelectionBoxConstraints) {
  struct Case {
    std::uint8_t shape;
    SelectionDrawMode mode;
    bool shift;
    PointF last;
    // Left, top, right and bottom, not a width and height: the fixed size of 100 by 50 at {7, 9}
    // ends at {107, 59}.
    std::array<float, 4> box;
  };
  // Every gesture starts at {100, 100}. With Shift, a drag of 30 right and 10 up takes the longer
  // side and gives a square of 30 that reaches up to y = 70. A 2:1 ratio with a drag of 10 by 40
  // keeps the height and widens to 80, and Shift does not change that. A fixed size ignores the
  // press and starts at the last point.
  const Case cases[] = {
      {0, SelectionDrawMode::normal(), true, {130, 90}, {100, 70, 130, 100}},
      {0, SelectionDrawMode::fixed_ratio(2, 1), false, {110, 140}, {100, 100, 180, 140}},
      {0, SelectionDrawMode::fixed_ratio(2, 1), true, {110, 140}, {100, 100, 180, 140}},
      {0, SelectionDrawMode::fixed_size(100, 50), false, {7, 9}, {7, 9, 107, 59}},
      // The ellipse ignores both constraints and squares its box with Shift.
      {1, SelectionDrawMode::fixed_size(100, 50), false, {110.5f, 120}, {100, 100, 110.5f, 120}},
      {1, SelectionDrawMode::fixed_ratio(2, 1), true, {130, 90}, {100, 70, 130, 100}},
  };
  for (const Case& c : cases) {
    const PointF points[] = {{100, 100}, c.last};
    // The shape is cast to int because a std::uint8_t would be streamed as a character.
    EXPECT_EQ(selection_rect(points, c.shape, c.mode, c.shift), c.box) << int(c.shape);
  }
  EXPECT_FALSE(selection_rect({}, 0, SelectionDrawMode::normal(), false));
}

TEST(SelectTool, ClicksAndEmptyShapes) {
  testing::Session s(ToolKind::RectangleSelect);
  // Nothing selected: a click records nothing.
  s.gesture({{5, 5}, {5, 5}});
  EXPECT_EQ(s.records(), 0u);
  s.gesture({{5, 5}, {50, 50}});
  ASSERT_EQ(s.records(), 1u);
  // ⌘ (Union) with an empty shape records nothing.
  s.gesture({{5, 5}, {5, 5}}, {.command = true});
  EXPECT_EQ(s.records(), 1u);
  // A plain click deselects.
  s.gesture({{5, 5}, {5, 5}});
  ASSERT_EQ(s.records(), 2u);
  EXPECT_EQ(s.last_record().title, "Deselect");
  EXPECT_EQ(s.last_record().icon, kyr_doc::HistoryIcon::Deselect);
  EXPECT_FALSE(s.document.selection);

  // A lasso of two points makes no mask and deselects in Replace mode.
  testing::Session lasso(ToolKind::LassoSelect);
  // Set on the document directly, which adds no record, so the one counted below is the lasso's.
  lasso.document.selection = rect_mask({0, 0, 10, 10});
  lasso.gesture({{5, 5}, {50, 50}});
  ASSERT_EQ(lasso.records(), 1u);
  EXPECT_EQ(lasso.last_record().title, "Deselect");
}

TEST(SelectTool, CombineModes) {
  const RectI existing{10, 10, 40, 40};
  struct Case {
    bool has_selection;
    Modifiers modifiers;
    CombineMode setting;
    std::vector<PointF> points;
    std::optional<Mask> expected;
    std::size_t records;
  };
  const Mask a = rect_mask(existing);
  const Mask b = rect_mask({30, 30, 40, 40});
  // The drag from {30, 30} to {70, 70} draws exactly b, which shares the square from 30 to 50 with
  // a. Intersecting with no selection leaves nothing and records nothing, while Xor with no
  // selection gives the new shape.
  const Case cases[] = {
      // Union with a rectangle inside the selection changes nothing.
      {true, {.command = true}, CombineMode::Replace, {{15, 15}, {20, 20}}, a, 0},
      {true, {.command = true}, CombineMode::Replace, {{30, 30}, {70, 70}}, Mask::combine(a, b, CombineMode::Union), 1},
      {true, {.alt = true}, CombineMode::Replace, {{30, 30}, {70, 70}}, Mask::combine(a, b, CombineMode::Exclude), 1},
      // Exclude of a shape covering the whole selection leaves none.
      {true, {.alt = true}, CombineMode::Replace, {{0, 0}, {100, 100}}, std::nullopt, 1},
      {false, {.secondary = true, .alt = true}, CombineMode::Replace, {{30, 30}, {70, 70}}, std::nullopt, 0},
      {true,
       {.secondary = true, .alt = true},
       CombineMode::Replace,
       {{30, 30}, {70, 70}},
       Mask::combine(a, b, CombineMode::Intersect),
       1},
      {true,
       {.secondary = true, .command = true, .alt = true},
       CombineMode::Replace,
       {{30, 30}, {70, 70}},
       Mask::combine(a, b, CombineMode::Xor),
       1},
      // The right button alone uses the setting.
      {true, {.secondary = true}, CombineMode::Xor, {{30, 30}, {70, 70}}, Mask::combine(a, b, CombineMode::Xor), 1},
      {false, {}, CombineMode::Xor, {{30, 30}, {70, 70}}, b, 1},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    // A new session for each row keeps the selection and the record count of one case out of the
    // next.
    testing::Session s(ToolKind::RectangleSelect);
    s.env.combine_mode = c.setting;
    if (c.has_selection) s.document.selection = a;
    s.gesture(c.points, c.modifiers);
    EXPECT_EQ(s.document.selection, c.expected) << k;
    EXPECT_EQ(s.records(), c.records) << k;
  }
  // Xor of two fully selected bytes is 0, of 255 and 0 is 255.
  const Mask x = Mask::combine(a, b, CombineMode::Xor);
  // {35, 35} lies in both squares, {15, 15} only in a and {65, 65} only in b.
  EXPECT_EQ(x.at(35, 35), 0);
  EXPECT_EQ(x.at(15, 15), 255);
  EXPECT_EQ(x.at(65, 65), 255);
}

TEST(SelectTool, EllipseAndLasso) {
  testing::Session s(ToolKind::EllipseSelect);
  s.env.antialiasing = false;
  s.gesture({{100, 100}, {140, 120}}, {.shift = true});
  ASSERT_TRUE(s.document.selection);
  // A circle of radius 20 about (120, 120).
  EXPECT_EQ(s.document.selection->bounds(), (RectI{100, 100, 40, 40}));
  EXPECT_EQ(s.document.selection->at(120, 120), 255);
  // The pixel's centre is 18.5 from the circle's centre on each axis, about 26 away, so it is
  // outside the radius though inside the bounds.
  EXPECT_EQ(s.document.selection->at(101, 101), 0);
  EXPECT_EQ(s.last_record().title, "Ellipse Select");

  testing::Session lasso(ToolKind::LassoSelect);
  lasso.gesture({{10, 10}, {60, 10}, {60, 40}, {10, 40}});
  const PointF corners[] = {{10, 10}, {60, 10}, {60, 40}, {10, 40}};
  EXPECT_EQ(lasso.document.selection, Mask::from_polygon(300, 270, corners, true));
  EXPECT_EQ(lasso.last_record().title, "Lasso Select");
}

TEST(SelectTool, OverlayAndEscape) {
  testing::Session s(ToolKind::EllipseSelect);
  s.press({10, 10});
  EXPECT_TRUE(s.tool->overlay(s.document).empty());
  s.drag({30, 20});
  const auto overlay = s.tool->overlay(s.document);
  ASSERT_EQ(overlay.size(), 1u);
  EXPECT_EQ(std::get<OverlayShape::Polyline>(overlay[0].shape).points.size(), 72u);
  EXPECT_TRUE(s.tool->is_busy());
  // Escape is reported as handled only while a gesture is running; the release that still arrives
  // afterwards must not revive it.
  EXPECT_TRUE(s.key(ToolKey::Escape));
  EXPECT_FALSE(s.tool->is_busy());
  EXPECT_FALSE(s.key(ToolKey::Escape));
  s.release({40, 40});
  EXPECT_EQ(s.records(), 0u);
}

TEST(MagicWand, SelectsTheSeedColour) {
  testing::Session s(ToolKind::MagicWand);
  kyr_core::Surface& pixels = std::get<kyr_doc::Layer::Raster>(s.document.layers[0].content).pixels;
  pixels = kyr_core::Surface::filled(300, 270, {255, 255, 255, 255});
  // Two red squares of the same colour that do not touch, so a local fill finds one and a global
  // fill finds both.
  for (const RectI r : {RectI{10, 10, 20, 20}, RectI{100, 100, 10, 10}})
    for (std::uint32_t y = 0; y < r.height; ++y)
      for (std::uint32_t x = 0; x < r.width; ++x) pixels.row_mut(r.y + y)[r.x + x] = {0, 0, 200, 255};
  // Off the canvas: nothing.
  s.press({-3, 5});
  s.press({400, 5});
  EXPECT_EQ(s.records(), 0u);

  // Tolerance 0 takes exact matches only, so the white around the square stays out.
  s.env.tolerance = 0;
  s.press({15.7f, 12.2f});
  ASSERT_EQ(s.records(), 1u);
  EXPECT_EQ(s.last_record().title, "Magic Wand");
  EXPECT_EQ(s.last_record().icon, kyr_doc::HistoryIcon::MakeSelection);
  EXPECT_EQ(s.document.selection, rect_mask({10, 10, 20, 20}));

  s.env.flood_mode = FloodMode::Global;
  s.press({15, 15});
  EXPECT_EQ(s.document.selection,
            Mask::combine(rect_mask({10, 10, 20, 20}), rect_mask({100, 100, 10, 10}), CombineMode::Union));
  // Alt subtracts the clicked colour, ⌘ adds it again.
  s.env.flood_mode = FloodMode::Local;
  s.press({105, 105}, {.alt = true});
  EXPECT_EQ(s.document.selection, rect_mask({10, 10, 20, 20}));
  s.press({105, 105}, {.command = true});
  // From the first square's corner at 10 to the second's end at 110, so both are in.
  EXPECT_EQ(s.document.selection->bounds(), (RectI{10, 10, 100, 100}));
}

TEST(MagicWand, SamplesRenderedTextAndMasks) {
  testing::Session s(ToolKind::MagicWand);
  // This tolerance reaches the flood fill as 64, the value used in both expected fills below.
  s.env.tolerance = 0.5f;
  s.layer = testing::text_layer;
  s.press({2, 2});
  const kyr_core::Surface& rendered = s.document.layers[testing::text_layer].content_surface();
  EXPECT_EQ(s.document.selection, kyr_core::flood_fill(rendered, 2, 2, 64, false));

  s.editing_mask = true;
  s.press({50, 40});
  EXPECT_EQ(s.document.selection,
            kyr_core::flood_fill(s.document.layers[testing::text_layer].mask->surface(), 50, 40, 64, false));
  // Mask editing on a layer without a mask does nothing.
  s.layer = testing::background_layer;
  // Earlier presses have already left records, so the count is compared and not expected to be 0.
  const std::size_t records = s.records();
  s.press({50, 40});
  EXPECT_EQ(s.records(), records);
}

}  // namespace
}  // namespace kyr_tools
