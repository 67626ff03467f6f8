// Pencil, Color Picker and Paint Bucket driven through the tool interface.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "kyr_core/flood.hpp"
#include "kyr_tools/stroke_edit.hpp"
#include "kyr_tools/tool.hpp"
#include "tool_test_support.hpp"

namespace kyr_tools {
namespace {

using kyr_core::ColorBgra;
using kyr_core::PointF;
using kyr_doc::StepDirection;
using testing_support::Session;
using testing_support::patterned;
using testing_support::raster_document;

// Builds the input for drags and releases as well as presses. Positions are in canvas units and
// may have fractions or lie outside the image.
ToolInput click_at(float x, float y, bool secondary = false) {
  ToolInput in;
  in.position = {x, y};
  in.secondary = secondary;
  return in;
}

// Lists differing pixels as (x, y), row by row from the top, so expected lists have to be written
// in that order. The size is taken from the first surface, and the second must be at least as
// large.
std::vector<std::pair<int, int>> changed(const kyr_core::Surface& a, const kyr_core::Surface& b) {
  std::vector<std::pair<int, int>> out;
  for (std::uint32_t y = 0; y < a.height(); ++y)
    for (std::uint32_t x = 0; x < a.width(); ++x)
      if (!(a.row(y)[x] == b.row(y)[x])) out.emplace_back(int(x), int(y));
  return out;
}

// Needs the edit under test to be the newest history step, and leaves the document in its redone
// state. A failed ASSERT here ends the helper but not the test that called it.
void expect_undo_redo(Session& s, const kyr_core::Surface& before, const kyr_core::Surface& after) {
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Undo));
  EXPECT_TRUE(changed(s.pixels(), before).empty());
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Redo));
  EXPECT_TRUE(changed(s.pixels(), after).empty());
}

TEST(PencilTool, DragPaintsTheBresenhamPixelsAsOneStep) {
  Session s(raster_document(kyr_core::Surface::filled(8, 4, {255, 255, 255, 255})));
  s.env.primary = {10, 20, 30, 255};
  const kyr_core::Surface before = s.pixels();
  auto tool = create_tool(ToolKind::Pencil);
  auto ctx = s.context();
  // Coordinates are floored to a pixel, not rounded: (0.2, 0.9) is pixel (0, 0), and the next
  // point (5.5, 2.5) is pixel (5, 2).
  tool->press(ctx, click_at(0.2f, 0.9f));
  EXPECT_TRUE(tool->is_busy());
  tool->drag(ctx, click_at(5.5f, 2.5f));
  tool->drag(ctx, click_at(0.5f, 0.5f));  // back over painted pixels
  tool->release(ctx, click_at(0.5f, 0.5f));
  // From (0, 0) to (5, 2) the line rises 0.4 per column: 0, 0.4, 0.8, 1.2, 1.6 and 2 round to rows
  // 0, 0, 1, 1, 2 and 2. The way back crosses the same pixels and so adds none.
  const std::vector<std::pair<int, int>> expected{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}};
  EXPECT_EQ(changed(before, s.pixels()), expected);
  EXPECT_EQ(s.pixels().row(1)[2], (ColorBgra{10, 20, 30, 255}));
  ASSERT_EQ(s.history.undo().size(), 1u);
  EXPECT_EQ(s.history.undo()[0].title, "Pencil");
  EXPECT_EQ(s.history.undo()[0].icon, kyr_doc::HistoryIcon::ToolEdit);
  // The surface is copied so that the undo inside the helper cannot alter what the redo is
  // compared with.
  expect_undo_redo(s, before, kyr_core::Surface(s.pixels()));
}

TEST(PencilTool, ClicksAndClipping) {
  struct Case {
    PointF at;
    std::vector<std::pair<int, int>> pixels;
  };
  // The second point checks flooring below zero: -0.5 belongs to column -1, while truncation would
  // give 0 and paint (0, 1). The third is the first column past a width of 8.
  const std::vector<Case> cases{{{3.7f, 2.1f}, {{3, 2}}}, {{-0.5f, 1.0f}, {}}, {{8.0f, 0.0f}, {}}};
  for (const Case& c : cases) {
    Session s(raster_document(patterned(8, 4)));
    s.env.secondary = {1, 2, 3, 255};
    const kyr_core::Surface before = s.pixels();
    auto tool = create_tool(ToolKind::Pencil);
    auto ctx = s.context();
    tool->press(ctx, click_at(c.at.x, c.at.y, true));
    tool->release(ctx, click_at(c.at.x, c.at.y, true));
    EXPECT_EQ(changed(before, s.pixels()), c.pixels) << c.at.x;
    // Each case paints one pixel or none, so the pixel count doubles as the number of records
    // expected. A click that paints nothing must not add a step.
    EXPECT_EQ(s.history.undo().size(), c.pixels.size());
    if (!c.pixels.empty()) {
      EXPECT_EQ(s.pixels().row(2)[3], (ColorBgra{1, 2, 3, 255}));
    }
  }
}

TEST(PencilTool, EscapeRestoresAndRecordsNothing) {
  Session s(raster_document(patterned(8, 8)));
  const kyr_core::Surface before = s.pixels();
  auto tool = create_tool(ToolKind::Pencil);
  auto ctx = s.context();
  tool->press(ctx, click_at(1, 1));
  tool->drag(ctx, click_at(6, 6));
  // The stroke is visible in the layer before release, so Escape has real pixels to put back.
  EXPECT_FALSE(changed(before, s.pixels()).empty());
  EXPECT_TRUE(tool->key(ctx, ToolKey::Escape));
  EXPECT_TRUE(changed(before, s.pixels()).empty());
  EXPECT_TRUE(s.history.undo().empty());
  EXPECT_FALSE(tool->is_busy());
  // With no stroke in progress the key is reported as unhandled.
  EXPECT_FALSE(tool->key(ctx, ToolKey::Escape));
}

TEST(PencilTool, PressWhileAStrokeIsHeldRecordsItFirst) {
  Session s(raster_document(patterned(8, 8)));
  const kyr_core::Surface before = s.pixels();
  auto tool = create_tool(ToolKind::Pencil);
  auto ctx = s.context();
  tool->press(ctx, click_at(1, 1));
  tool->drag(ctx, click_at(6, 1));  // the release never comes
  // The second press has to close the held stroke as its own step. If it were dropped or merged,
  // the count would be 1 and the row 1 pixels could not be undone separately.
  tool->press(ctx, click_at(1, 5));
  tool->release(ctx, click_at(6, 5));
  ASSERT_EQ(s.history.undo().size(), 2u);
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Undo));
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Undo));
  EXPECT_TRUE(changed(before, s.pixels()).empty());
}

TEST(ColorPickerTool, PicksTheExactPixelAndSwitchesOnRelease) {
  kyr_core::Surface px = patterned(6, 6);
  // Half transparency shows that the pick returns the stored value, alpha included, and not a
  // colour blended with anything.
  px.row_mut(2)[4] = {9, 8, 7, 128};
  Session s(raster_document(std::move(px)));
  auto tool = create_tool(ToolKind::ColorPicker);
  struct Case {
    PickerBehavior behavior;
    ToolSwitch switch_tool;
  };
  // One tool serves the three cases while each gets a new context, so any state left over from an
  // earlier pick would show up here.
  for (const Case c : {Case{PickerBehavior::NoToolSwitch, no_tool_switch},
                       Case{PickerBehavior::SwitchToLastTool, previous_tool_switch},
                       Case{PickerBehavior::SwitchToPencil, ToolKind{ToolKind::Pencil}}}) {
    s.env.picker_behavior = c.behavior;
    auto ctx = s.context();
    tool->press(ctx, click_at(4.9f, 2.2f));
    EXPECT_EQ(ctx.set_primary, (ColorBgra{9, 8, 7, 128}));
    // The switch waits for the release; switching on press would take the tool away while the user
    // is still dragging to another colour.
    EXPECT_EQ(ctx.switch_tool, no_tool_switch);
    tool->drag(ctx, click_at(0.5f, 0.5f));
    EXPECT_EQ(ctx.set_primary, s.pixels().row(0)[0]);
    tool->release(ctx, click_at(-1, 0));  // outside: keeps the last pick, still switches
    EXPECT_EQ(ctx.set_primary, s.pixels().row(0)[0]);
    EXPECT_FALSE(ctx.set_secondary);
    EXPECT_EQ(ctx.switch_tool, c.switch_tool);
  }
  auto ctx = s.context();
  // The secondary button fills the other colour slot and must leave the primary one unset.
  tool->press(ctx, click_at(4, 2, true));
  EXPECT_EQ(ctx.set_secondary, (ColorBgra{9, 8, 7, 128}));
  EXPECT_FALSE(ctx.set_primary);
  EXPECT_TRUE(s.history.undo().empty());
}

TEST(ColorPickerTool, ReadsTheMaskWhileItIsEdited) {
  Session s(raster_document(patterned(4, 4)));
  std::vector<std::uint8_t> values(16, 0);
  // Row 1, column 2 of a mask four wide, the same pixel that is clicked below.
  values[1 * 4 + 2] = 77;
  s.document.layers[0].mask = kyr_doc::LayerMask::from_bytes(4, 4, values);
  auto tool = create_tool(ToolKind::ColorPicker);
  auto ctx = s.context(true);
  tool->press(ctx, click_at(2, 1));
  EXPECT_EQ(ctx.set_primary, s.document.layers[0].mask->surface().row(1)[2]);
  // The mask value comes back as a colour channel, so this fails if the layer's own pixel were
  // read.
  EXPECT_EQ(ctx.set_primary->r, 77);
}

// The flood fill's region painted with the colour: the reference the bucket must match.
kyr_core::Surface reference_fill(const kyr_core::Surface& src, std::int32_t x, std::int32_t y, float tolerance,
                                 bool global, const PaintMode& mode, bool blending) {
  kyr_core::Surface out = src;
  const kyr_core::Mask m =
      kyr_core::flood_fill(src, x, y, static_cast<std::uint32_t>(integer_tolerance(tolerance)), global);
  for (std::uint32_t py = 0; py < src.height(); ++py)
    for (std::uint32_t px = 0; px < src.width(); ++px)
      if (m.at(px, py)) {
        // Reads from src and not from out, so each pixel is painted once from its original colour.
        // Coverage is a full 255 because no selection is involved.
        out.row_mut(py)[px] = apply_paint_mode(mode, src.row(py)[px], int(px), int(py), 255, blending);
      }
  return out;
}

TEST(PaintBucketTool, FillEqualsTheFloodFillMaskPainted) {
  // Two white areas split by a black column; a grey pixel inside the left one.
  kyr_core::Surface src = kyr_core::Surface::filled(12, 6, {255, 255, 255, 255});
  // Column 5 leaves columns 0 to 4 on the left and 6 to 11 on the right. A local fill from (0, 0)
  // cannot cross it, while a global one also reaches the right side.
  for (std::uint32_t y = 0; y < 6; ++y) src.row_mut(y)[5] = {0, 0, 0, 255};
  src.row_mut(2)[2] = {250, 250, 250, 255};
  struct Case {
    FloodMode flood;
    float tolerance;
    bool blending;
    ColorBgra color;
    FillStyle fill;
  };
  const std::vector<Case> cases{
      {FloodMode::Local, 0.0f, true, {0, 0, 255, 255}, FillStyle::solid()},
      {FloodMode::Local, 0.5f, true, {0, 0, 255, 255}, FillStyle::solid()},
      {FloodMode::Global, 0.0f, true, {0, 0, 255, 255}, FillStyle::solid()},
      {FloodMode::Local, 0.5f, true, {0, 255, 0, 128}, FillStyle::solid()},
      {FloodMode::Local, 0.5f, false, {0, 255, 0, 128}, FillStyle::solid()},
      {FloodMode::Global, 0.5f, true, {0, 0, 255, 255}, FillStyle::hatched({3})},
  };
  for (const Case& c : cases) {
    // A new session for each case, since the fill changes the pixels and the history is expected
    // to hold exactly one step.
    Session s(raster_document(src));
    s.env.primary = c.color;
    s.env.secondary = {7, 7, 7, 255};
    s.env.flood_mode = c.flood;
    s.env.tolerance = c.tolerance;
    s.env.alpha_blending = c.blending;
    s.env.brush = c.fill;
    auto tool = create_tool(ToolKind::PaintBucket);
    auto ctx = s.context();
    tool->press(ctx, click_at(0.5f, 0.5f));
    // For a hatch the secondary colour fills the second slot, which is why it is set to a
    // recognisable grey above; solid fills ignore it.
    const PaintMode mode = c.fill.is_solid() ? PaintMode(PaintMode::Paint{c.color})
                                             : PaintMode(PaintMode::Hatch{c.color, {7, 7, 7, 255}, c.fill.hatch->index});
    const kyr_core::Surface expected = reference_fill(src, 0, 0, c.tolerance, c.flood == FloodMode::Global, mode, c.blending);
    EXPECT_TRUE(changed(expected, s.pixels()).empty()) << int(c.flood) << " " << c.tolerance;
    ASSERT_EQ(s.history.undo().size(), 1u);
    EXPECT_EQ(s.history.undo()[0].title, "Paint Bucket");
    EXPECT_EQ(s.history.undo()[0].icon, kyr_doc::HistoryIcon::Fill);
    expect_undo_redo(s, src, expected);
  }
}

TEST(PaintBucketTool, SelectionLimitsTheFillAndBadTargetsDoNothing) {
  Session s(raster_document(kyr_core::Surface::filled(6, 6, {255, 255, 255, 255})));
  kyr_core::Mask sel(6, 6);
  sel.row_mut(3)[3] = 255;
  sel.row_mut(4)[4] = 128;
  s.document.replace_selection(sel);
  s.env.primary = {0, 0, 0, 255};
  s.env.alpha_blending = false;
  auto tool = create_tool(ToolKind::PaintBucket);
  auto ctx = s.context();
  // The fill happens on press, with no release needed. The clicked pixel is itself unselected, so
  // the selection limits what is painted and not where the flood may start or spread.
  tool->press(ctx, click_at(0, 0));
  const std::vector<std::pair<int, int>> expected{{3, 3}, {4, 4}};
  EXPECT_EQ(changed(kyr_core::Surface::filled(6, 6, {255, 255, 255, 255}), s.pixels()), expected);
  // Half coverage still mixes even with alpha blending off: black at 128 over white leaves 255 *
  // 127 / 255 = 127.
  EXPECT_EQ(s.pixels().row(4)[4], (ColorBgra{127, 127, 127, 255}));

  tool->press(ctx, click_at(-1, 2));  // outside the image
  EXPECT_EQ(s.history.undo().size(), 1u);
  auto mask_ctx = s.context(true);  // no mask to paint on
  tool->press(mask_ctx, click_at(1, 1));
  // A refused fill explains itself through the status text and, as the next check shows, adds no
  // step.
  EXPECT_EQ(mask_ctx.status, "This layer has no mask to paint on");
  EXPECT_EQ(s.history.undo().size(), 1u);
}

}  // namespace
}  // namespace kyr_tools
