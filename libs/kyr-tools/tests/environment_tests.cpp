/*
 * Checks the tool settings as plain values, without a document or a tool. Each test builds its own
 * Environment, changes fields directly and reads back the result of one helper, so the tests share
 * no state and can run in any order. The pen width steps change the environment in place, whereas
 * the debug text and the integer tolerance are only computed from their arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kyr_tools/environment.hpp"

namespace kyr_tools {
namespace {

TEST(EnvironmentTest, Defaults) {
  const Environment env;
  EXPECT_EQ(env.primary, (kyr_core::ColorBgra{0, 0, 0, 255}));
  EXPECT_EQ(env.secondary, (kyr_core::ColorBgra{255, 255, 255, 255}));
  EXPECT_EQ(env.pen_width, 2.0f);
  EXPECT_EQ(env.tolerance, 0.5f);
  EXPECT_TRUE(env.antialiasing);
  EXPECT_TRUE(env.alpha_blending);
  EXPECT_EQ(env.font.family, "Noto Sans");
  EXPECT_EQ(env.font.size, 12.0f);
  EXPECT_EQ(env.font.outline_join, LineJoin::Round);
  EXPECT_EQ(env.brushes.paint.name, "Round Sweep");
  EXPECT_EQ(env.brushes.recolor.name, "Round Sweep");
  EXPECT_EQ(env.brushes.smudge.name, "Smudge Soft");
  // Comparing addresses shows that slot() returns the stored preset itself and not a copy.
  EXPECT_EQ(&env.brushes.slot(4), &env.brushes.smudge);
  EXPECT_EQ(&env.brushes.slot(2), &env.brushes.clone);
}

TEST(EnvironmentTest, DebugTextListsFieldsInOrder) {
  Environment env;
  env.brush = FillStyle::hatched({5});
  env.selection_draw_mode = SelectionDrawMode::fixed_ratio(4, 3);
  const std::string text = debug_text(env);
  // rfind with position 0 can only match at the very start, so this is a prefix test. Colours
  // print in blue, green, red, alpha order.
  EXPECT_EQ(text.rfind("Environment { primary: ColorBgra { b: 0, g: 0, r: 0, a: 255 }, secondary:", 0), 0u) << text;
  EXPECT_NE(text.find("brush: Hatch(" + std::string(kyr_core::hatch_style_name(5)) + ")"), std::string::npos) << text;
  EXPECT_NE(text.find("selection_draw_mode: FixedRatio(4, 3)"), std::string::npos) << text;
  EXPECT_NE(text.find("font: FontInfo { family: \"Noto Sans\", size: 12,"), std::string::npos) << text;
  EXPECT_NE(text.find("smudge: BrushPreset { name: \"Smudge Soft\""), std::string::npos) << text;
  EXPECT_LT(text.find("pen_width"), text.find("stroke_smoothing"));
  EXPECT_LT(text.find("picker_behavior: NoToolSwitch"), text.find("brushes:"));
}

TEST(EnvironmentTest, PenWidthLadder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float from;
    float up;
    float down;
  };
  // A width between two rungs moves to the nearest rung in the direction of the step: 17 goes up
  // to 20 and down to 15. Widths beyond the ends land on the end rung, so 600 becomes 500 either
  // way, and NaN goes to the end that the step points at.
  const Case cases[] = {
      {1, 2, 1},       {1.5f, 2, 1},   {2, 3, 1},       {7.5f, 8, 7},     {15, 20, 14},   {17, 20, 15},
      {20, 25, 15},    {100, 125, 95}, {125, 150, 100}, {474, 475, 450},  {475, 500, 450}, {480, 500, 475},
      {500, 500, 475}, {600, 500, 500}, {0, 1, 1},      {-3, 1, 1},       {nan, 500, 1},
  };
  for (const Case& c : cases) {
    Environment up;
    up.pen_width = c.from;
    up.step_pen_width_up();
    EXPECT_EQ(up.pen_width, c.up) << "up from " << c.from;
    Environment down;
    down.pen_width = c.from;
    down.step_pen_width_down();
    EXPECT_EQ(down.pen_width, c.down) << "down from " << c.from;
  }
  // The ladder has 48 rungs: 47 steps up from 1 reach 500.
  Environment env;
  env.pen_width = 1;
  int steps = 0;
  while (env.pen_width < 500) {
    env.step_pen_width_up();
    ++steps;
  }
  EXPECT_EQ(steps, 47);
}

TEST(EnvironmentTest, IntegerTolerance) {
  // The results match the tolerance squared times 256 with the fraction dropped: 0.5 gives 64, and
  // 0.1 gives 2.56, hence 2.
  EXPECT_EQ(integer_tolerance(0), 0);
  EXPECT_EQ(integer_tolerance(0.5f), 64);
  EXPECT_EQ(integer_tolerance(0.1f), 2);
  EXPECT_EQ(integer_tolerance(1), 256);
}

}  // namespace
}  // namespace kyr_tools
