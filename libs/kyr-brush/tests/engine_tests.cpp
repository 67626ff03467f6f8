/*
 * Checks how a stroke becomes dabs, and how dabs become masks, colours and coverage parameters.
 * The placement tests feed points to place_dabs, which keeps the position, the distance to the
 * next dab, the smoothed speed and pressure and the random state in a BrushStroke between calls. A
 * stroke therefore starts with one call that has the press flag set, and later calls must pass the
 * same stroke object. The remaining tests take dabs on their own and check the steps that turn
 * them into pixels or parameters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "kyr_brush/engine.hpp"
#include "kyr_core/debug_print.hpp"

namespace kyr_brush {
namespace {

using kyr_core::ColorBgra;
using kyr_core::PointF;

// Builds a mouse sample without tilt and with zero twist; tests that need a pen overwrite those
// fields afterwards.
StrokePoint at(float x, float y, float pressure = 1, double time = 0) {
  return {{x, y}, {pressure, std::nullopt, 0, PointerKind::Mouse, time}};
}

std::vector<float> xs(const std::vector<Dab>& dabs) {
  std::vector<float> out;
  for (const Dab& d : dabs) out.push_back(d.position.x);
  return out;
}

// The size check must come first, because the loop indexes both vectors. A failed ASSERT leaves
// only this helper, so the calling test carries on.
void expect_xs(const std::vector<Dab>& dabs, const std::vector<float>& expected) {
  const std::vector<float> got = xs(dabs);
  ASSERT_EQ(got.size(), expected.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-4f) << i;
}

TEST(PlaceDabs, SpacingCarriesAcrossSegments) {
  struct Case {
    const char* what;
    float pen_width;
    float spacing;
    std::vector<float> points;  // x of each point after the press at 0
    std::vector<float> expected;
    float spacing_step;
  };
  // The step is pen width times spacing, but at least 0.5 px, and spacing_step is what remains
  // until the next dab. In the first row the step is 2, the last dab lands at 8 and the stroke
  // ends at 9, leaving 1. In the third, 2 · 0.1 = 0.2 is raised to 0.5, so the dab after 1.0 is
  // due at 1.5, which is 0.3 past the end at 1.2.
  const Case cases[] = {
      {"every 2 px", 20, 0.1f, {5, 9}, {0, 2, 4, 6, 8}, 1},
      {"a short segment shrinks the step", 20, 0.1f, {1.5f, 2}, {0, 2}, 2},
      {"at least half a pixel", 2, 0.1f, {1.2f}, {0, 0.5f, 1.0f}, 0.3f},
      {"wide spacing", 10, 3, {25, 70}, {0, 30, 60}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrushPreset preset;
    preset.spacing = c.spacing;
    BrushStroke stroke(preset, c.pen_width, 1);
    std::vector<Dab> dabs;
    std::vector<StrokePoint> points;
    for (const float x : c.points) points.push_back(at(x, 0));
    place_dabs(stroke, dabs, at(0, 0), points, true);
    expect_xs(dabs, c.expected);
    EXPECT_NEAR(stroke.spacing_step, c.spacing_step, 1e-5f);
    EXPECT_NEAR(stroke.distance, c.points.back(), 1e-4f);
  }
}

TEST(PlaceDabs, RemainderFromTheLastCall) {
  // A segment of 5 px after a remainder of 1 px gets dabs at 1, 3 and 5 px.
  BrushStroke stroke(BrushPreset{}, 20, 1);
  std::vector<Dab> dabs;
  // This call places the press dab. The next one replaces the contents of dabs instead of
  // appending, which is why exactly three are expected below.
  place_dabs(stroke, dabs, at(10, 10), {}, true);
  stroke.spacing_step = 1;
  const StrokePoint next[] = {at(10, 15)};
  place_dabs(stroke, dabs, at(10, 10), next, false);
  ASSERT_EQ(dabs.size(), 3u);
  EXPECT_EQ(dabs[0].position, (PointF{10, 11}));
  EXPECT_EQ(dabs[1].position, (PointF{10, 13}));
  EXPECT_EQ(dabs[2].position, (PointF{10, 15}));
  // The last dab fell on the end of the segment, so a full step of 2 remains rather than 0.
  EXPECT_EQ(stroke.spacing_step, 2.0f);
}

TEST(PlaceDabs, ManyBatchesPlaceTheSameDabsAsOne) {
  BrushPreset preset;
  preset.spacing = 0.07f;
  preset.scatter = 0.3f;
  preset.count = 2;
  preset.color.hue = 0.2f;
  // Scatter, jitter and these sensors draw random numbers or depend on the path so far. State lost
  // between two calls would therefore change the dabs that follow.
  preset.dynamics = {{Output::Size, Sensor{Sensor::Kind::Pressure}, {{0, 0.1f}, {1, 1}}},
                     {Output::Opacity, Sensor{Sensor::Kind::Speed}, {{0, 1}, {1, 0.2f}}},
                     {Output::Flow, Sensor::fade(300), {{0, 1}, {1, 0}}},
                     {Output::Angle, Sensor{Sensor::Kind::Direction}, {{0, 0}, {1, 1}}},
                     {Output::Roundness, Sensor{Sensor::Kind::Random}, {{0, 0.5f}, {1, 1}}}};
  std::vector<StrokePoint> points;
  for (int i = 1; i <= 400; ++i) {
    const float t = static_cast<float>(i) / 400;
    StrokePoint p = at(100 + 300 * t + 20 * std::sin(t * 20), 100 + 150 * std::sin(t * 7),
                       0.5f + 0.5f * std::sin(t * 13), 0.004 * i);
    p.pen.device = PointerKind::Pen;
    p.pen.tilt = Tilt{30 * t, -10};
    p.pen.twist = std::fmod(350 + 40 * t, 360.0f);
    // The first repeat comes at i = 37, so points already has a last element. It makes a segment
    // of zero length with a new time and pressure.
    if (i % 37 == 0) p.position = points.back().position;  // a repeated point
    points.push_back(p);
  }
  StrokePoint press = at(100, 100, 0.2f, 0);
  press.pen.device = PointerKind::Pen;
  press.pen.tilt = Tilt{0, -10};

  BrushStroke whole(preset, 24, 5);
  std::vector<Dab> reference;
  place_dabs(whole, reference, press, points, true);
  ASSERT_GT(reference.size(), 300u);

  // The reference is one call with all the points. 17 does not divide 400, so that run also ends
  // with a short batch of 9.
  for (const std::size_t batch : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{17}}) {
    BrushStroke split(preset, 24, 5);
    std::vector<Dab> dabs;
    std::vector<Dab> all;
    place_dabs(split, dabs, press, {}, true);
    all.insert(all.end(), dabs.begin(), dabs.end());
    for (std::size_t i = 0; i < points.size(); i += batch) {
      const std::size_t n = std::min(batch, points.size() - i);
      // The point passed here is already the end of the batch, so the walk has to start from the
      // position kept in the stroke. Each call overwrites dabs, hence the copy into all.
      place_dabs(split, dabs, points[i + n - 1], std::span(points).subspan(i, n), false);
      all.insert(all.end(), dabs.begin(), dabs.end());
    }
    // The comparison is exact, with no tolerance, so splitting the input must not change even the
    // rounding of a dab.
    EXPECT_TRUE(all == reference) << "batch " << batch << ": " << all.size() << " vs " << reference.size();
    // Equal states at the end mean that the next dab would draw the same random numbers too.
    EXPECT_EQ(split.random_state, whole.random_state);
  }
}

TEST(PlaceDabs, PointsThatBarelyMoveChangeNothingButThePosition) {
  BrushStroke stroke(BrushPreset{}, 20, 1);
  std::vector<Dab> dabs;
  place_dabs(stroke, dabs, at(0, 0), {}, true);
  const float step = stroke.spacing_step;
  // The move is far below a pixel. Its pressure of 0.1 and time of 5 must be ignored, while the
  // new position is still stored.
  const StrokePoint still[] = {at(1e-7f, 0, 0.1f, 5)};
  place_dabs(stroke, dabs, at(0, 0), still, false);
  EXPECT_TRUE(dabs.empty());
  EXPECT_EQ(stroke.position, (PointF{1e-7f, 0}));
  EXPECT_EQ(stroke.current_sample->pressure, 1.0f);
  EXPECT_EQ(stroke.spacing_step, step);
  EXPECT_EQ(stroke.distance, 0.0f);
}

TEST(PlaceDabs, TooSmallDabsStillAdvanceTheWalk) {
  BrushPreset preset;
  // The curve maps every pressure to 0, so no dab has a size and none is output. The step still
  // comes from the pen width of 20; a step taken from the zero size would fall to the 0.5 minimum.
  preset.dynamics = {{Output::Size, Sensor{Sensor::Kind::Pressure}, {{0, 0}, {1, 0}}}};
  BrushStroke stroke(preset, 20, 1);
  std::vector<Dab> dabs;
  const StrokePoint points[] = {at(5, 0)};
  place_dabs(stroke, dabs, at(0, 0), points, true);
  EXPECT_TRUE(dabs.empty());
  // Steps of max(0.1 · 20, 0.5) = 2 fell at 2 and 4; one pixel is left.
  EXPECT_FLOAT_EQ(stroke.spacing_step, 1.0f);
  EXPECT_FLOAT_EQ(stroke.distance, 5.0f);
}

TEST(PlaceDabs, DirectionDynamicWaitsForTheStrokeToMove) {
  BrushPreset preset;
  preset.dynamics = {{Output::Angle, Sensor{Sensor::Kind::Direction}, {{0, 0}, {1, 1}}}};
  BrushStroke stroke(preset, 20, 1);  // threshold clamp(20 / 4, 1, 8) = 5
  std::vector<Dab> dabs;
  place_dabs(stroke, dabs, at(0, 0), {}, true);
  EXPECT_TRUE(dabs.empty());
  // 3 px is under the threshold of 5, so the direction is not known yet. The press dab stays
  // pending and the distance stays at 0, although the pointer has moved.
  const StrokePoint near[] = {at(3, 0)};
  place_dabs(stroke, dabs, at(0, 0), near, false);
  EXPECT_TRUE(dabs.empty());
  EXPECT_TRUE(stroke.pending_first_dab);
  EXPECT_EQ(stroke.distance, 0.0f);
  // At 6 px the held dab lands at the press point; the walk restarts from the
  // segment start with max(2 − 6, 0) = 0.
  const StrokePoint far[] = {at(6, 0)};
  place_dabs(stroke, dabs, at(3, 0), far, false);
  expect_xs(dabs, {0, 3, 5});
  EXPECT_FALSE(stroke.pending_first_dab);
  EXPECT_EQ(dabs[1].angle, 0.0f);  // moving along +x
}

TEST(PlaceDabs, PenStateAlongTheSegment) {
  BrushStroke stroke(BrushPreset{}, 20, 1);
  std::vector<Dab> dabs;
  // With a step of 2 px the dabs fall at 0, 2 and 4, so the middle one takes the state halfway
  // along: time 1.5 and twist 350 + 10, wrapped to 0. A result such as 359.9999 would fail the
  // check below.
  StrokePoint press = at(0, 0, 1, 1.0);
  press.pen.twist = 350;
  press.pen.device = PointerKind::Pen;
  StrokePoint next = at(4, 0, 1, 2.0);
  next.pen.twist = 10;
  next.pen.device = PointerKind::Pen;
  const StrokePoint points[] = {next};
  place_dabs(stroke, dabs, press, points, true);
  ASSERT_EQ(dabs.size(), 3u);
  // The twist passes through 0 on its way from 350 to 10, not through 180.
  EXPECT_NEAR(dabs[1].pen.twist, 0.0f, 1e-3f);
  EXPECT_NEAR(dabs[1].pen.time, 1.5, 1e-9);
  EXPECT_NEAR(dabs[2].pen.twist, 10.0f, 1e-3f);
  for (const Dab& d : dabs) EXPECT_FALSE(d.pen.tilt);  // a mouse-like stroke keeps no tilt
  // Speed: 4 px in 1 s, smoothed by 0.3.
  EXPECT_NEAR(stroke.speed, 1.2f, 1e-6f);
}

TEST(PlaceDabs, PressureFollowsWithALag) {
  // k = 1 − e^(−0.5·d) of the way toward each new sample.
  BrushStroke stroke(BrushPreset{}, 20, 1);
  std::vector<Dab> dabs;
  // Pressure drops from 1 to 0 over 2 px, so k = 1 − e^(−1) ≈ 0.632 and about 0.368 remains. The
  // second dab lands on the end of the segment and so carries the same value as the current
  // sample.
  const StrokePoint points[] = {at(2, 0, 0)};
  place_dabs(stroke, dabs, at(0, 0, 1), points, true);
  const float k = 1 - std::exp(-1.0f);
  EXPECT_FLOAT_EQ(stroke.current_sample->pressure, 1 - k);
  ASSERT_EQ(dabs.size(), 2u);
  EXPECT_FLOAT_EQ(dabs[1].pen.pressure, 1 - k);
}

TEST(DabMasks, SameAsOneAtATime) {
  const TipShape tip{TipShape::Round{}};
  const kyr_core::RectI clip{0, 0, 300, 300};
  std::vector<PositionedMask> masks;
  for (const float size : {4.0f, 40.0f, 200.0f}) {
    std::vector<Dab> dabs;
    for (int i = 0; i < 50; ++i) {
      Dab d;
      // The centres run from 0.3 to 294.3, so dabs near both ends reach over the clip edge, and
      // the fractional offsets keep them off the pixel grid.
      d.position = {static_cast<float>(i * 6) + 0.3f, 150 + 40 * std::sin(static_cast<float>(i))};
      d.size = size;
      d.hardness = static_cast<float>(i % 5) / 4;
      d.angle = static_cast<float>(i * 7);
      d.roundness = 0.5f;
      dabs.push_back(d);
    }
    dab_masks(tip, dabs, true, clip, masks);
    // masks is reused between sizes and may be longer than dabs. Only the first dabs.size()
    // entries belong to the latest call, so a caller must not loop over the whole vector.
    ASSERT_GE(masks.size(), dabs.size());
    for (std::size_t i = 0; i < dabs.size(); ++i) {
      const PositionedMask one = tip_mask(tip, dabs[i].tip_params(), true, clip);
      EXPECT_EQ(masks[i].rect(), one.rect()) << size << " " << i;
      EXPECT_EQ(masks[i].bytes, one.bytes) << size << " " << i;
    }
  }
  // A shorter list reuses the storage and leaves the rest alone.
  dab_masks(tip, std::vector<Dab>(2), true, clip, masks);
  EXPECT_EQ(masks.size(), 50u);
  EXPECT_TRUE(masks[0].is_empty());  // size 0
}

TEST(PenState, DebugText) {
  std::ostringstream text;
  text << PenState{0.5f, Tilt{10, -5}, 0, PointerKind::Pen, 1.25};
  text << " " << PenState{};
  EXPECT_EQ(text.str(),
            "PenState { pressure: 0.5, tilt: (10, -5), twist: 0, device: Pen, time: 1.25 } "
            "PenState { pressure: 1, tilt: none, twist: 0, device: Mouse, time: 0 }");
}

TEST(DabColor, MixAndJitter) {
  const ColorBgra red{0, 0, 255, 255}, blue{255, 0, 0, 255}, clear_blue{255, 0, 0, 0};
  struct Case {
    const char* what;
    ColorBgra c1, c2;
    float mix, hue, saturation, value;
    ColorBgra expected;
  };
  // Colours are listed as blue, green, red, alpha. Mixing works on premultiplied linear light:
  // half of full red encodes as 188, not 128, and a transparent partner lowers the alpha without
  // tinting. Jitter works on hue, saturation and value of the encoded colour: hue is in turns, so
  // 1/3 takes red to green, and a value of −0.5 takes 255 to 128. The alpha of 77 passes through
  // the jitter unchanged.
  const Case cases[] = {
      {"no mix", red, blue, 0, 0, 0, 0, red},
      {"full mix", red, {1, 2, 3, 4}, 1, 0, 0, 0, {1, 2, 3, 4}},
      {"transparent adds no tint", red, clear_blue, 0.5f, 0, 0, 0, {0, 0, 255, 128}},
      {"both transparent", {0, 0, 255, 0}, clear_blue, 0.5f, 0, 0, 0, {0, 0, 0, 0}},
      {"half mix in linear light", red, blue, 0.5f, 0, 0, 0, {188, 0, 188, 255}},
      {"hue a third round", red, blue, 0, 1.0f / 3, 0, 0, {0, 255, 0, 255}},
      {"hue backwards", red, blue, 0, -1.0f / 3, 0, 0, {255, 0, 0, 255}},
      {"darker", red, blue, 0, 0, 0, -0.5f, {0, 0, 128, 255}},
      {"greyed", {0, 0, 255, 77}, blue, 0, 0, -1, 0, {255, 255, 255, 77}},
      {"grey keeps no hue", {128, 128, 128, 255}, blue, 0, 0.5f, 0, 0, {128, 128, 128, 255}},
  };
  for (const Case& c : cases) {
    Dab dab;
    dab.color_mix = c.mix;
    dab.hue_jitter = c.hue;
    dab.saturation_jitter = c.saturation;
    dab.value_jitter = c.value;
    EXPECT_EQ(dab_color(c.c1, c.c2, dab), c.expected) << c.what;
  }
}

TEST(DabColor, WhenDabsCarryColour) {
  BrushPreset preset;
  EXPECT_FALSE(preset_varies_color(preset));
  preset.color.value = 0.1f;
  EXPECT_TRUE(preset_varies_color(preset));
  preset.color = {};
  // The colour jitter is reset, so the ColorMix dynamic alone must make the answer true, even with
  // an empty curve.
  preset.dynamics = {{Output::ColorMix, Sensor{Sensor::Kind::Random}, {}}};
  EXPECT_TRUE(preset_varies_color(preset));
}

TEST(DabCoverage, WashAndBuildUp) {
  Dab dab;
  dab.opacity = 0.5f;
  dab.flow = 0.5f;
  // Build-up multiplies opacity and flow into the rate, 0.5 · 0.5 = 0.25, and leaves the ceiling
  // at 1 so that overlaps keep growing. Wash keeps the two apart, so overlapping dabs stop at a
  // ceiling of 0.5.
  const CoverageParams build = dab_coverage_params(Accumulate::BuildUp, dab, std::nullopt);
  EXPECT_TRUE(build.accumulate);
  EXPECT_EQ(build.rate, 0.25f);
  EXPECT_EQ(build.ceiling, 1.0f);
  const CoverageParams wash = dab_coverage_params(Accumulate::Wash, dab, ColorBgra{1, 2, 3, 4});
  EXPECT_EQ(wash.rate, 0.5f);
  EXPECT_EQ(wash.ceiling, 0.5f);
  EXPECT_EQ(wash.color, (ColorBgra{1, 2, 3, 4}));
}

}  // namespace
}  // namespace kyr_brush
