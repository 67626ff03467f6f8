/*
 * Tests continuous strokes, which are drawn as one swept band instead of separate dabs.
 * place_sweep() takes stroke points through the dynamics and gives positions with a width and a
 * strength; sweep_mask() turns such a list into one coverage mask clipped to the target. A stroke
 * arrives in stretches, so both halves must let neighbouring stretches share an end point. The
 * stroke carries distance, speed, direction and the current sample from one call to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kyr_brush/sweep.hpp"

namespace kyr_brush {
namespace {

// Pixels outside the mask's box read as 0, so masks with different boxes can be compared in target
// coordinates. The casts matter: adding an unsigned width to a negative origin would wrap. The
// range check has to come before the subtractions, which must not go negative.
std::uint8_t coverage_at(const PositionedMask& m, std::int32_t x, std::int32_t y) {
  if (x < m.x || y < m.y || x >= m.x + static_cast<std::int32_t>(m.w) || y >= m.y + static_cast<std::int32_t>(m.h)) return 0;
  return m.bytes[std::size_t(y - m.y) * m.w + std::size_t(x - m.x)];
}

TEST(SweepMask, OnePointIsARoundDot) {
  const SweepPoint dot[] = {{{50, 50}, 10, 1}};
  const PositionedMask m = sweep_mask(dot, true, 100, 100);
  // The box is the radius of 5 plus one pixel for the soft edge: 50 − 6 = 44, and 12 across.
  EXPECT_EQ(m.rect(), (kyr_core::RectI{44, 44, 12, 12}));
  EXPECT_EQ(coverage_at(m, 49, 49), 255);
  EXPECT_EQ(coverage_at(m, 46, 49), 255);  // inside radius 5 − 0.5
  EXPECT_EQ(coverage_at(m, 45, 49), 248);  // 4.53 px away: round((5.5 − 4.53) × 255)
  EXPECT_EQ(coverage_at(m, 55, 49), 0);    // 5.5 px away
  // Symmetric about the centre.
  for (std::int32_t y = 44; y < 56; ++y) {
    // Pixel centres lie at x + 0.5, so the mirror image of pixel x about 50 is pixel 99 − x.
    // Swapping x and y also works, because the centre is on the diagonal.
    for (std::int32_t x = 44; x < 56; ++x) {
      EXPECT_EQ(coverage_at(m, x, y), coverage_at(m, 99 - x, y));
      EXPECT_EQ(coverage_at(m, x, y), coverage_at(m, y, x));
    }
  }
  // Without antialiasing: 0 or the strength's byte only.
  const SweepPoint faint[] = {{{50, 50}, 10, 0.5f}};
  const PositionedMask hard = sweep_mask(faint, false, 100, 100);
  EXPECT_TRUE(std::ranges::all_of(hard.bytes, [](std::uint8_t b) { return b == 0 || b == 128; }));
  // Half strength is 0.5 × 255 = 127.5, rounded up to 128.
  EXPECT_EQ(coverage_at(hard, 49, 49), 128);
}

TEST(SweepMask, HairlinesAndStrength) {
  // Both ends sit on pixel centres, so row 10 runs along the middle of the line. A width below 1
  // is drawn one pixel wide and made fainter, since a thinner band could slip between pixel
  // centres.
  const SweepPoint thin[] = {{{10.5f, 10.5f}, 0.5f, 1}, {{20.5f, 10.5f}, 0.5f, 1}};
  const PositionedMask m = sweep_mask(thin, true, 64, 64);
  EXPECT_EQ(coverage_at(m, 15, 10), 128);  // radius 0.5, every value scaled by the width
  EXPECT_EQ(*std::ranges::max_element(m.bytes), 128);
  const SweepPoint strong[] = {{{10, 10}, 6, 1.5f}, {{30, 20}, 6, 1.5f}};
  const SweepPoint full[] = {{{10, 10}, 6, 1}, {{30, 20}, 6, 1}};
  // Strength above 1 counts as 1, so the masks must match byte for byte.
  EXPECT_EQ(sweep_mask(strong, true, 64, 64).bytes, sweep_mask(full, true, 64, 64).bytes);
  // The same limit has to hold when the width changes along the way: 1.5 × 255 would not fit in a
  // byte.
  const SweepPoint varying_strong[] = {{{10, 10}, 6, 1.5f}, {{30, 20}, 8, 1.5f}};
  const PositionedMask varying = sweep_mask(varying_strong, true, 64, 64);
  EXPECT_EQ(*std::ranges::max_element(varying.bytes), 255);
}

TEST(SweepMask, TaperedBandTouchesBothCaps) {
  // The radii are 1 and 10. The wide end therefore reaches up to about y = 40: row 41 is 8.5
  // pixels from the axis and solid, row 39 is 10.5 away and empty.
  const SweepPoint taper[] = {{{20, 50}, 2, 1}, {{80, 50}, 20, 1}};
  const PositionedMask m = sweep_mask(taper, true, 100, 100);
  EXPECT_EQ(coverage_at(m, 79, 49), 255);
  EXPECT_EQ(coverage_at(m, 79, 41), 255);   // inside the big cap
  EXPECT_EQ(coverage_at(m, 79, 39), 0);     // beyond it
  EXPECT_EQ(coverage_at(m, 19, 49), 202);  // 0.71 px from the centre of a 1 px radius: 0.79 covered
  EXPECT_EQ(coverage_at(m, 19, 47), 0);     // the small end stays thin
  // Half way the band is about as wide as the mean radius (≈ 5.5 px after the tangents).
  EXPECT_GT(coverage_at(m, 50, 45), 200);
  EXPECT_EQ(coverage_at(m, 50, 42), 0);
  // Without antialiasing coverage is all or nothing.
  EXPECT_TRUE(std::ranges::all_of(sweep_mask(taper, false, 100, 100).bytes, [](std::uint8_t b) { return b == 0 || b == 255; }));
}

TEST(SweepMask, OutsideTheTargetOrNotFiniteIsEmpty) {
  const SweepPoint outside[] = {{{-50, -50}, 4, 1}, {{-20, -30}, 4, 1}};
  EXPECT_TRUE(sweep_mask(outside, true, 64, 64).is_empty());
  // One point that isn't finite empties the whole mask, although the other point lies well inside
  // the target.
  const SweepPoint nan[] = {{{NAN, 5}, 4, 1}, {{10, 10}, 6, 1}};
  EXPECT_TRUE(sweep_mask(nan, true, 64, 64).is_empty());
  EXPECT_TRUE(sweep_mask({}, true, 64, 64).is_empty());
}

TEST(SweepMask, ConsecutiveStretchesMeetWithoutAGap) {
  const SweepPoint first[] = {{{10, 30}, 8, 1}, {{30, 30}, 8, 1}};
  const SweepPoint second[] = {{{30, 30}, 8, 1}, {{50, 30}, 8, 1}};
  const SweepPoint whole[] = {{{10, 30}, 8, 1}, {{30, 30}, 8, 1}, {{50, 30}, 8, 1}};
  // Both stretches draw a round cap at the shared point (30, 30). Joining them by maximum hides
  // the overlap; adding them would count the partly covered edge pixels there twice.
  const PositionedMask a = sweep_mask(first, true, 64, 64), b = sweep_mask(second, true, 64, 64);
  const PositionedMask w = sweep_mask(whole, true, 64, 64);
  for (std::int32_t y = 20; y < 40; ++y) {
    for (std::int32_t x = 0; x < 64; ++x) {
      EXPECT_EQ(std::max(coverage_at(a, x, y), coverage_at(b, x, y)), coverage_at(w, x, y)) << x << "," << y;
    }
  }
}

StrokePoint point(float x, float y, float pressure, double time) {
  StrokePoint p;
  p.position = {x, y};
  p.pen.pressure = pressure;
  p.pen.time = time;
  return p;
}

TEST(PlaceSweep, WalksTheStrokeWithDynamics) {
  BrushPreset preset = brush_preset_named_brush();
  preset.continuous = true;
  preset.opacity = 0.5f;
  preset.dynamics = {Dynamic{Output::Size, Sensor{Sensor::Kind::Pressure}, {{0, 0}, {1, 1}}}};
  BrushStroke stroke(preset, 10, 1);
  std::vector<SweepPoint> points;
  const StrokePoint press = point(5, 5, 0.5f, 0);
  // With no further points the press alone gives one point, so a tap leaves a dot. Its width is 10
  // × pressure 0.5 and its strength is the preset's opacity.
  place_sweep(stroke, points, press, {});
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].width, 5);
  EXPECT_EQ(points[0].strength, 0.5f);
  EXPECT_FALSE(stroke.current_sample);

  const StrokePoint moved[] = {point(5, 5, 1, 0.01), point(15, 5, 1, 0.02)};
  place_sweep(stroke, points, press, moved);
  // The list is refilled and not appended to: the start point and the two new ones make 3, and the
  // call further down leaves just 2. Repeating the start is what joins this stretch to the one
  // before.
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[1].width, 10);  // no previous sample: the point's own pressure
  EXPECT_FLOAT_EQ(stroke.distance, 10);
  EXPECT_FLOAT_EQ(stroke.direction, 0);
  EXPECT_GT(stroke.speed, 0);

  // A snapshot to compare with. The nearest float to the next x is about a millionth above 15, a
  // step too short to give a usable direction or speed.
  const BrushStroke before = stroke;
  const StrokePoint still[] = {point(15.0000005f, 5, 0, 0.03)};
  place_sweep(stroke, points, moved[1], still);
  // The point is still passed on although the motion state stays as it was.
  EXPECT_EQ(points.size(), 2u);
  EXPECT_EQ(stroke.distance, before.distance);
  EXPECT_EQ(stroke.speed, before.speed);
  EXPECT_EQ(stroke.direction, before.direction);
  // The new sample has pressure 0, but over such a tiny step it must not take over: the stroke's
  // sample stays at 1.
  EXPECT_NEAR(stroke.current_sample->pressure, 1, 1e-6);
}

}  // namespace
}  // namespace kyr_brush
