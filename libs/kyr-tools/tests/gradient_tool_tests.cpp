// The Gradient tool driven through the tool interface.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

// Black to white makes each grey level equal to the index into the gradient, which the worked
// values below depend on. Tests that need other colours or a gradient type set them before
// dragging.
struct GradientSession : Session {
  std::unique_ptr<Tool> tool = create_tool(ToolKind::Gradient);
  explicit GradientSession(kyr_core::Surface px) : Session(raster_document(std::move(px))) {
    env.primary = {0, 0, 0, 255};
    env.secondary = {255, 255, 255, 255};
  }
  // Shift is passed to the release alone, so a snapped result shows that the final position is
  // constrained by itself. Equal points make a click, as the halfway move then stays in place too.
  void drag(PointF from, PointF to, bool shift = false) {
    auto ctx = context();
    tool->press(ctx, at(from.x, from.y));
    tool->drag(ctx, at((from.x + to.x) / 2, (from.y + to.y) / 2));
    tool->release(ctx, at(to.x, to.y, shift));
  }
  void key(ToolKey k) {
    auto ctx = context();
    tool->key(ctx, k);
  }
};

TEST(GradientTool, LinearWorkedValuesAndOneHistoryStep) {
  GradientSession s(patterned(120, 4));
  const kyr_core::Surface before = s.pixels();
  // The gradient spans 100 px, so x = 60 is halfway: 0.5 · 255 = 127.5, cut to 127. The checks use
  // different rows because a horizontal gradient must not vary with y.
  s.drag({10, 0}, {110, 0});
  EXPECT_TRUE(s.tool->is_busy());
  const auto& px = s.pixels();
  EXPECT_EQ(px.row(2)[0], (ColorBgra{0, 0, 0, 255}));  // left of the start: first colour
  EXPECT_EQ(px.row(2)[10], (ColorBgra{0, 0, 0, 255}));
  EXPECT_EQ(px.row(1)[60], (ColorBgra{127, 127, 127, 255}));  // index 127
  EXPECT_EQ(px.row(0)[110], (ColorBgra{255, 255, 255, 255}));
  EXPECT_EQ(px.row(3)[119], (ColorBgra{255, 255, 255, 255}));
  // The layer already shows the gradient, but history stays empty until Enter, so both drag and
  // redrag remain one step.
  EXPECT_TRUE(s.history.undo().empty());
  s.key(ToolKey::Enter);
  EXPECT_FALSE(s.tool->is_busy());
  ASSERT_EQ(s.history.undo().size(), 1u);
  EXPECT_EQ(s.history.undo()[0].title, "Gradient");
  EXPECT_EQ(s.history.undo()[0].icon, kyr_doc::HistoryIcon::ToolEdit);
  const kyr_core::Surface after = s.pixels();
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Undo));
  EXPECT_TRUE(s.pixels() == before);
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Redo));
  EXPECT_TRUE(s.pixels() == after);
}

TEST(GradientTool, EndPixelsTakeTheColoursForEveryType) {
  struct Case {
    GradientType type;
    PointF first_colour_at;
    PointF second_colour_at;
  };
  // The drag below runs 15 px to the right from (20, 20). The second colour is sampled beyond that
  // length, for example 20 px away for the diamond and 18 px for the radial, where the gradient
  // has reached its end. The conical type depends on angle instead: first colour along the drag,
  // second directly opposite.
  const std::vector<Case> cases{
      {GradientType::Linear, {5, 20}, {40, 20}},
      {GradientType::LinearReflected, {20, 20}, {0, 20}},
      {GradientType::LinearDiamond, {20, 20}, {20, 0}},
      {GradientType::Radial, {20, 20}, {20, 38}},
      {GradientType::Conical, {35, 20}, {5, 20}},
  };
  for (const Case& c : cases) {
    GradientSession s(patterned(48, 40));
    s.env.primary = {10, 20, 30, 255};
    s.env.secondary = {200, 150, 100, 255};
    s.env.gradient = c.type;
    s.drag({20, 20}, {35, 20});
    const auto& px = s.pixels();
    EXPECT_EQ(px.row(std::uint32_t(c.first_colour_at.y))[std::uint32_t(c.first_colour_at.x)], s.env.primary)
        << int(c.type);
    EXPECT_EQ(px.row(std::uint32_t(c.second_colour_at.y))[std::uint32_t(c.second_colour_at.x)], s.env.secondary)
        << int(c.type);
  }
}

TEST(GradientTool, ConicalIsSymmetricAboutItsDirection) {
  GradientSession s(kyr_core::Surface::filled(41, 41, {0, 0, 0, 0}));
  s.env.gradient = GradientType::Conical;
  s.drag({20, 20}, {30, 20});
  const auto& px = s.pixels();
  // The start is the centre of the 41 px square, so dy from 1 to 20 pairs every row above the axis
  // with its mirror below.
  for (std::uint32_t dy = 1; dy <= 20; ++dy)
    for (std::uint32_t x = 0; x < 41; ++x) EXPECT_EQ(px.row(20 - dy)[x], px.row(20 + dy)[x]) << x << " " << dy;
}

TEST(GradientTool, RedragRendersFromTheOriginalAndEscapeRestores) {
  GradientSession s(patterned(64, 16));
  const kyr_core::Surface before = s.pixels();
  // A half-transparent colour is essential here: if a redrag painted over the previous render
  // instead of the original pixels, the colour would build up and the comparison below would fail.
  s.env.primary = {0, 0, 255, 128};
  s.drag({0, 0}, {60, 0});
  // Drag the end handle elsewhere, then back: same pixels as one render.
  const kyr_core::Surface first = s.pixels();
  // The press is on the end handle, so it adjusts the open gradient and does not start another.
  s.drag({60, 0}, {30, 10});
  EXPECT_FALSE(first == s.pixels());
  s.drag({30, 10}, {60, 0});
  EXPECT_TRUE(first == s.pixels());
  s.key(ToolKey::Escape);
  EXPECT_TRUE(before == s.pixels());
  EXPECT_TRUE(s.history.undo().empty());
  EXPECT_FALSE(s.tool->is_busy());
}

TEST(GradientTool, ClickWithoutDragLeavesNoTrace) {
  GradientSession s(patterned(16, 16));
  const kyr_core::Surface before = s.pixels();
  s.drag({4, 4}, {4, 4});
  EXPECT_TRUE(before == s.pixels());
  s.drag({12, 12}, {12, 12});  // a press away from the handles finishes the first
  s.key(ToolKey::Enter);
  EXPECT_TRUE(before == s.pixels());
  EXPECT_TRUE(s.history.undo().empty());
}

TEST(GradientTool, PressAwayFromTheHandlesCommitsAndStartsAnother) {
  GradientSession s(patterned(64, 64));
  s.drag({0, 0}, {60, 0});
  auto ctx = s.context();
  // There is no release, so the new gradient is still being dragged, which is why the cursor shows
  // Move.
  s.tool->press(ctx, at(30, 30));
  EXPECT_EQ(s.history.undo().size(), 1u);
  EXPECT_TRUE(s.tool->is_busy());
  EXPECT_EQ(s.tool->cursor_hint(), CursorHint::Move);
}

TEST(GradientTool, ShiftSnapsToFifteenDegrees) {
  GradientSession s(kyr_core::Surface::filled(64, 64, {0, 0, 0, 0}));
  // The distance is kept and only the angle changes: about 41.76 px at 15° puts the end near
  // (50.34, 20.81).
  s.drag({10, 10}, {50, 22}, true);  // 16.7° snaps to 15°
  const auto overlay = s.tool->overlay(s.document);
  ASSERT_EQ(overlay.size(), 3u);
  const auto& line = std::get<OverlayShape::Line>(overlay[0].shape);
  const float r = std::hypot(40.0f, 12.0f);
  EXPECT_NEAR(line.to.x, 10 + r * std::cos(std::numbers::pi_v<float> / 12), 1e-4);
  EXPECT_NEAR(line.to.y, 10 + r * std::sin(std::numbers::pi_v<float> / 12), 1e-4);
}

TEST(GradientTool, AlphaOnlyFadesAlphaAndKeepsColour) {
  GradientSession s(patterned(101, 2));
  const kyr_core::Surface before = s.pixels();
  s.env.gradient_alpha_only = true;
  // Both colours are opaque, so the fade comes from the position along the gradient and not from
  // their alpha. At x = 50 only the colour channels are compared.
  s.drag({0, 0}, {100, 0});
  for (std::uint32_t x : {0u, 50u, 100u}) {
    const ColorBgra b = before.row(1)[x];
    const ColorBgra p = s.pixels().row(1)[x];
    EXPECT_EQ((ColorBgra{p.b, p.g, p.r, 0}), (ColorBgra{b.b, b.g, b.r, 0}));
    if (x == 0) {
      EXPECT_EQ(p.a, b.a);
    } else if (x == 100) {
      EXPECT_EQ(p.a, 0);
    }
  }
}

TEST(GradientTool, SelectionMixesAndLimits) {
  GradientSession s(kyr_core::Surface::filled(20, 4, {255, 255, 255, 255}));
  // Unset mask pixels are zero, so everything but the two pixels set here must stay white.
  kyr_core::Mask sel(20, 4);
  sel.row_mut(1)[5] = 128;
  sel.row_mut(1)[6] = 255;
  s.document.replace_selection(sel);
  s.env.alpha_blending = false;
  // The gradient runs far past the 20 px image to give small indices: 6 · 2.55 = 15.3 gives 15,
  // and 5 · 2.55 = 12.75 gives 12. The half-selected pixel mixes that 12 with the white below it:
  // 34048 / 255, cut to 133.
  s.drag({0, 0}, {100, 0});
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) {
      if (y == 1 && (x == 5 || x == 6)) continue;
      EXPECT_EQ(s.pixels().row(y)[x], (ColorBgra{255, 255, 255, 255}));
    }
  EXPECT_EQ(s.pixels().row(1)[6], (ColorBgra{15, 15, 15, 255}));    // index 15
  EXPECT_EQ(s.pixels().row(1)[5], (ColorBgra{133, 133, 133, 255}));  // (12·128 + 255·127 + 127)/255
}

TEST(GradientTool, NonRasterLayerOpensNothing) {
  GradientSession s(patterned(8, 8));
  // The refusal comes from asking for a mask on a layer that has none. The press must report this
  // and leave the tool idle.
  auto ctx = s.context(true);
  s.tool->press(ctx, at(1, 1));
  EXPECT_EQ(ctx.status, "This layer has no mask to paint on");
  EXPECT_FALSE(s.tool->is_busy());
}

}  // namespace
}  // namespace kyr_tools
