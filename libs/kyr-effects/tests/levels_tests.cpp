#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kyr_effects/histogram.hpp"
#include "kyr_effects/levels.hpp"
#include "support.hpp"

namespace kyr_effects {
namespace {

using test::random_surface;
using test::render;

Surface levels(const Surface& src, const LevelsConfig& config) {
  return render(AdjustmentKind::Levels, src, {config}).surface();
}

Surface curves(const Surface& src, const CurvesConfig& config) {
  return render(AdjustmentKind::Curves, src, {config}).surface();
}

TEST(Levels, IdentityAndDefaultCurvesReproduceTheSource) {
  const Surface src = random_surface(64, 33, 1);
  EXPECT_EQ(levels(src, LevelsConfig::identity()), src);
  EXPECT_EQ(curves(src, CurvesConfig{}), src);
  CurvesConfig rgb;
  rgb.mode = CurveMode::Rgb;
  EXPECT_EQ(curves(src, rgb), src);
  // A missing value, or one of another kind, reads as the default.
  EXPECT_EQ(render(AdjustmentKind::Levels, src, {}).surface(), src);
  EXPECT_EQ(render(AdjustmentKind::Levels, src, {CurvesConfig{}}).surface(), src);
  EXPECT_EQ(render(AdjustmentKind::Curves, src, {std::int32_t{4}}).surface(), src);
}

TEST(Levels, UnusableConfigLeavesTheImageUnchanged) {
  const Surface src = random_surface(20, 20, 2);
  LevelsConfig inverted_output;
  inverted_output.out_low = {255, 255, 255};
  inverted_output.out_high = {0, 0, 0};
  LevelsConfig flat_input;
  flat_input.in_low[1] = 90;
  flat_input.in_high[1] = 90;
  LevelsConfig nan_gamma;
  nan_gamma.gamma[2] = std::numeric_limits<float>::quiet_NaN();
  LevelsConfig negative_gamma;
  negative_gamma.gamma[0] = -0.5f;
  for (const LevelsConfig& c : {inverted_output, flat_input, nan_gamma, negative_gamma}) {
    EXPECT_FALSE(c.is_usable());
    EXPECT_EQ(levels(src, c), src);
  }
  LevelsConfig zero_gamma;
  zero_gamma.gamma = {0, 0, 0};
  EXPECT_TRUE(zero_gamma.is_usable());
}

TEST(Levels, TableWorkedValues) {
  LevelsConfig c;
  c.in_low = {100, 100, 100};
  c.in_high = {200, 200, 200};
  const LevelTables t = level_table(c);
  EXPECT_EQ(t[0][0], 0);
  EXPECT_EQ(t[0][99], 0);
  EXPECT_EQ(t[0][100], 0);
  EXPECT_EQ(t[0][150], 127);
  EXPECT_EQ(t[0][199], 252);
  EXPECT_EQ(t[0][200], 255);
  EXPECT_EQ(t[0][255], 255);

  // Output points and gamma per channel; the render applies blue, green and
  // red tables to their own channels and keeps alpha.
  LevelsConfig d;
  d.out_low = {10, 0, 0};
  d.out_high = {250, 255, 128};
  d.gamma = {1.0f, 2.0f, 0.5f};
  const LevelTables u = level_table(d);
  EXPECT_EQ(u[0][0], 10);
  EXPECT_EQ(u[0][255], 250);
  EXPECT_EQ(u[0][128], 130);  // 128/255 · 240 + 10 = 130.47
  EXPECT_EQ(u[1][128], 64);   // (128/255)² · 255 = 64.25
  EXPECT_EQ(u[2][64], 64);    // √(64/255) · 128 = 64.12
  Surface px(1, 1);
  px.row_mut(0)[0] = {128, 128, 64, 33};
  EXPECT_EQ(levels(px, d).at(0, 0), (ColorBgra{130, 64, 64, 33}));
}

// ---------------------------------------------------------------------------
// Histogram and automatic levels

Surface halves(std::uint8_t a, std::uint8_t b) {
  Surface s(10, 10);
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 10; ++x) {
      const std::uint8_t v = x < 5 ? a : b;
      s.row_mut(y)[x] = {v, v, v, static_cast<std::uint8_t>(y * 25)};
    }
  return s;
}

TEST(Histogram, CountsOnlyTheOverlapAndIgnoresAlpha) {
  const Surface src = halves(50, 200);
  const ChannelHistogram h = channel_histogram(src, {-3, 4, 6, 100});  // columns 0 … 2, rows 4 … 9
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(h.counts[c][50], 18u);
    EXPECT_EQ(h.counts[c][200], 0u);
  }
  const Surface noisy = random_surface(37, 29, 3);
  const ChannelHistogram all = channel_histogram(noisy, {-10, -10, 1000, 1000});
  for (std::size_t c = 0; c < 3; ++c) {
    std::uint64_t total = 0;
    for (const std::uint64_t n : all.counts[c]) total += n;
    EXPECT_EQ(total, 37u * 29u);
  }
  EXPECT_EQ(channel_histogram(noisy, {40, 0, 5, 5}), ChannelHistogram{});
  EXPECT_EQ(channel_histogram(noisy, {0, 0, 0, 5}), ChannelHistogram{});
}

TEST(AutoLevels, WorkedValues) {
  const LevelsConfig two = auto_levels(halves(50, 200), {0, 0, 10, 10});
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(two.in_low[c], 50);
    EXPECT_EQ(two.in_high[c], 200);
    EXPECT_EQ(two.out_low[c], 0);
    EXPECT_EQ(two.out_high[c], 255);
    EXPECT_EQ(two.gamma[c], 1.0f);  // the mean 125 is already mid-way
  }

  // A quarter at 0, half at 64, a quarter at 255: mean 96, and the gamma that
  // sends 96 to the middle.
  Surface three(4, 1);
  three.row_mut(0)[0] = {0, 0, 0, 255};
  three.row_mut(0)[1] = {64, 64, 64, 255};
  three.row_mut(0)[2] = {64, 64, 64, 255};
  three.row_mut(0)[3] = {255, 255, 255, 255};
  const LevelsConfig skewed = auto_levels(three, {0, 0, 4, 1});
  EXPECT_EQ(skewed.in_low[0], 0);
  EXPECT_EQ(skewed.in_high[0], 255);
  EXPECT_FLOAT_EQ(skewed.gamma[0], 0.70952636f);
  EXPECT_EQ(level_table(skewed)[0][96], 127);

  // Nothing counted, or a channel of a single value: not usable.
  EXPECT_FALSE(auto_levels(three, {0, 0, 0, 0}).is_usable());
  Surface flat_red = random_surface(8, 8, 4);
  for (ColorBgra& p : flat_red.pixels_mut()) p.r = 77;
  EXPECT_FALSE(auto_levels(flat_red, {0, 0, 8, 8}).is_usable());
  EXPECT_EQ(render(AdjustmentKind::AutoLevel, flat_red, {}).surface(), flat_red);
}

TEST(AutoLevels, MeasuresTheSelectionBounds) {
  // Left half dull (50 … 200), right half the full range: Auto-Level over the
  // left half's bounds stretches by the left half alone.
  Surface src = halves(50, 200);
  for (std::uint32_t y = 0; y < 10; ++y) {
    src.row_mut(y)[7] = {0, 0, 0, 255};
    src.row_mut(y)[8] = {255, 255, 255, 255};
  }
  const RectI left{0, 0, 5, 10};
  const Surface out = render(AdjustmentKind::AutoLevel, src, {}, test::RenderArgs().selecting(left)).surface();
  EXPECT_EQ(out, levels(src, auto_levels(src, left)));
  EXPECT_NE(out, levels(src, auto_levels(src, {0, 0, 10, 10})));
}

// ---------------------------------------------------------------------------
// Curves

TEST(Curves, TableWorkedValues) {
  EXPECT_EQ(curve_table({{10, 200}}), ByteTable{[] {
              ByteTable t;
              t.fill(200);
              return t;
            }()});
  const ByteTable identity = curve_table({});
  for (int i = 0; i < 256; ++i) ASSERT_EQ(identity[i], i);
  // Of two points at one input the first given wins; the line continues past
  // the last point and clamps.
  const ByteTable line = curve_table({{0, 30}, {0, 99}, {100, 130}});
  EXPECT_EQ(line[0], 30);
  EXPECT_EQ(line[50], 80);
  EXPECT_EQ(line[225], 255);
  EXPECT_EQ(line[255], 255);
  // Outside its points a curve continues its end segments, clamped.
  const ByteTable steep = curve_table({{50, 0}, {100, 100}});
  EXPECT_EQ(steep[0], 0);  // −100
  EXPECT_EQ(steep[49], 0);
  EXPECT_EQ(steep[75], 50);
  EXPECT_EQ(steep[127], 154);
  EXPECT_EQ(steep[200], 255);  // 300
}

TEST(Curves, RoundsHalfAwayFromZero) {
  // Two points (0, 0) and (2, 1): the straight line gives 0.5 at input 1.
  EXPECT_EQ(curve_table({{0, 0}, {2, 1}})[1], 1);
  EXPECT_EQ(curve_table({{0, 0}, {2, 1}})[3], 2);  // 1.5
}

TEST(Curves, RgbModeMapsEachChannelByItsCurve) {
  CurvesConfig c;
  c.mode = CurveMode::Rgb;
  c.points[0] = {{0, 255}, {255, 0}};  // red inverted
  c.points[1] = {{0, 100}};            // green constant
  c.points[2] = {};                    // blue unchanged
  Surface px(1, 1);
  px.row_mut(0)[0] = {10, 20, 30, 40};
  EXPECT_EQ(curves(px, c).at(0, 0), (ColorBgra{10, 100, 225, 40}));
}

TEST(Curves, LuminosityModeShiftsEveryChannelByTheSameAmount) {
  CurvesConfig c;
  c.points[0] = {{0, 30}, {100, 130}};  // luma + 30, clamped
  c.points[1] = {{0, 255}};             // ignored in this mode
  Surface px(2, 1);
  px.row_mut(0)[0] = {10, 20, 250, 99};   // luma 87: +30, red saturates
  px.row_mut(0)[1] = {255, 255, 255, 1};  // luma 255: the curve gives 255, no change
  const Surface out = curves(px, c);
  EXPECT_EQ(luma(10, 20, 250), 87);
  EXPECT_EQ(out.at(0, 0), (ColorBgra{40, 50, 255, 99}));
  EXPECT_EQ(out.at(1, 0), (ColorBgra{255, 255, 255, 1}));
}

TEST(Luma, WeightsAndRange) {
  EXPECT_EQ(luma(0, 0, 255), 76);
  EXPECT_EQ(luma(0, 255, 0), 149);
  EXPECT_EQ(luma(255, 0, 0), 29);
  EXPECT_EQ(luma(255, 255, 255), 255);
}

}  // namespace
}  // namespace kyr_effects
