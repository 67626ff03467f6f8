/*
 * Drives BrushStroke directly, without a canvas. A stroke is built from a preset, a size and a
 * stroke number; each dynamic then reads a sensor, sends the reading through a curve and applies
 * the result to one property of the dab. Pressure, tilt and twist come from the pen sample, while
 * speed, distance and direction are state of the stroke, so the tests set those fields by hand.
 * The random state and the dab counter also live in the stroke, so the order of calls on one
 * stroke matters.
 */
#include <gtest/gtest.h>

#include <set>

#include "kyr_brush/stroke.hpp"

namespace kyr_brush {
namespace {

// With a straight curve the output factor equals the sensor reading, which lets a test read the
// sensor directly.
const std::vector<kyr_core::PointF> identity{{0, 0}, {1, 1}};

Dynamic dynamic(Output output, Sensor::Kind sensor, std::vector<kyr_core::PointF> curve = identity) {
  return {output, Sensor{sensor}, std::move(curve)};
}

// Defaults to a mouse without tilt, so tilt and rotation sensors have nothing to read unless a
// test fills in the sample and changes the device.
PenState pen(float pressure, PointerKind device = PointerKind::Mouse) { return {pressure, std::nullopt, 0, device, 0}; }

// Returns the dabs of this call alone, while the stroke keeps its random state and counter for the
// next one.
std::vector<Dab> emit(BrushStroke& stroke, kyr_core::PointF at, const PenState& sample) {
  std::vector<Dab> dabs;
  stroke.emit_dab(dabs, at, sample);
  return dabs;
}

TEST(BrushStroke, CountRepeatsTheDab) {
  BrushPreset preset;
  // The preset is not sanitized here, so the stroke itself has to treat a count of 0 as 1.
  preset.count = 0;
  BrushStroke one(preset, 10, 1);
  EXPECT_EQ(emit(one, {5, 5}, pen(1)).size(), 1u);

  preset.count = 3;
  // Scatter is a fraction of the dab size: 0.5 × 10 allows an offset of up to 5 pixels on each
  // axis. Neighbouring dabs must differ, so the offset is drawn anew for each repeat and not once
  // per call.
  preset.scatter = 0.5f;
  BrushStroke three(preset, 10, 1);
  const auto dabs = emit(three, {5, 5}, pen(1));
  ASSERT_EQ(dabs.size(), 3u);
  EXPECT_NE(dabs[0].position, dabs[1].position);
  EXPECT_NE(dabs[1].position, dabs[2].position);
  for (const Dab& d : dabs) {
    EXPECT_LE(std::abs(d.position.x - 5), 0.5f * 10);
    EXPECT_LE(std::abs(d.position.y - 5), 0.5f * 10);
  }
  // The counter goes up per dab, not per call of emit_dab.
  EXPECT_EQ(three.dab_counter, 3u);
}

TEST(BrushStroke, TinyDabsAreDroppedButRandomStillAdvances) {
  BrushPreset preset;
  // A flat curve at 0 brings the size to nothing, which makes the stroke drop the dab. The second
  // dynamic is there to use up a random number.
  preset.dynamics = {dynamic(Output::Size, Sensor::Kind::Pressure, {{0, 0}, {1, 0}}),
                     dynamic(Output::Opacity, Sensor::Kind::Random)};
  BrushStroke stroke(preset, 10, 4);
  const std::uint64_t before = stroke.random_state;
  EXPECT_TRUE(emit(stroke, {1, 1}, pen(1)).empty());
  // A dropped dab still takes its random numbers, so whether it was drawn doesn't shift the values
  // that later dabs get. The counter, in contrast, counts just the dabs that were emitted.
  EXPECT_NE(stroke.random_state, before);
  EXPECT_EQ(stroke.dab_counter, 0u);
}

TEST(BrushStroke, SensorsAbsentFromTheSampleAreSkipped) {
  BrushPreset preset;
  // Curves that would zero their output if read.
  const std::vector<kyr_core::PointF> zero{{0, 0}, {1, 0}};
  preset.dynamics = {dynamic(Output::Opacity, Sensor::Kind::TiltElevation, zero),
                     dynamic(Output::Flow, Sensor::Kind::TiltDirection, zero),
                     dynamic(Output::Strength, Sensor::Kind::Rotation, zero)};
  BrushStroke stroke(preset, 10, 1);
  // A missing reading leaves the factor at its neutral 1. Treating it as 0 would make the brush
  // invisible with a mouse.
  const DynamicFactors mouse = stroke.evaluate_dynamics(pen(1), true);
  EXPECT_EQ(mouse.opacity, 1.0f);
  EXPECT_EQ(mouse.flow, 1.0f);
  EXPECT_EQ(mouse.strength, 1.0f);

  // A pen held upright reads elevation 0.
  preset.dynamics = {dynamic(Output::Opacity, Sensor::Kind::TiltElevation)};
  BrushStroke upright(preset, 10, 1);
  PenState p = pen(1, PointerKind::Pen);
  // A tilt of zero is a reading, unlike an empty tilt, so the sensor is applied and gives 0.
  p.tilt = Tilt{0, 0};
  EXPECT_EQ(upright.evaluate_dynamics(p, true).opacity, 0.0f);
}

// Readings are scaled to 0..1 before the curve and limited at both ends. Speed 1500 reads 0.5, so
// full scale is 3000. Angles are divided by 360: direction 90 gives 0.25, and a tilt towards −y
// points to 270 degrees and gives 0.75. Elevation is divided by 90. A fade length below 1 counts
// as 1, so distance 0.5 over length 0.1 gives 0.5 and not 1.
TEST(BrushStroke, SensorReadingsThroughCurves) {
  struct Case {
    const char* what;
    Sensor sensor;
    std::vector<kyr_core::PointF> curve;
    void (*set)(BrushStroke&, PenState&);
    float expected;
  };
  // A curve that starts at 0.2 tells a reading of 0 from a factor of 0: no pressure must still
  // give 0.2.
  const std::vector<kyr_core::PointF> floor{{0, 0.2f}, {1, 1}};
  const Case cases[] = {
      {"pressure 0.25", Sensor{Sensor::Kind::Pressure}, identity, [](BrushStroke&, PenState& p) { p.pressure = 0.25f; },
       0.25f},
      {"pressure 0 on a raised curve", Sensor{Sensor::Kind::Pressure}, floor,
       [](BrushStroke&, PenState& p) { p.pressure = 0; }, 0.2f},
      {"pressure 1 on a raised curve", Sensor{Sensor::Kind::Pressure}, floor,
       [](BrushStroke&, PenState& p) { p.pressure = 1; }, 1.0f},
      {"pressure above 1 clamps", Sensor{Sensor::Kind::Pressure}, identity,
       [](BrushStroke&, PenState& p) { p.pressure = 3; }, 1.0f},
      {"no curve is the identity", Sensor{Sensor::Kind::Pressure}, {},
       [](BrushStroke&, PenState& p) { p.pressure = 0.75f; }, 0.75f},
      {"speed 1500", Sensor{Sensor::Kind::Speed}, identity, [](BrushStroke& s, PenState&) { s.speed = 1500; }, 0.5f},
      {"speed 9000", Sensor{Sensor::Kind::Speed}, identity, [](BrushStroke& s, PenState&) { s.speed = 9000; }, 1.0f},
      {"fade halfway", Sensor::fade(100), identity, [](BrushStroke& s, PenState&) { s.distance = 50; }, 0.5f},
      {"fade beyond", Sensor::fade(100), identity, [](BrushStroke& s, PenState&) { s.distance = 500; }, 1.0f},
      {"fade length below 1", Sensor::fade(0.1f), identity, [](BrushStroke& s, PenState&) { s.distance = 0.5f; },
       0.5f},
      {"direction 90", Sensor{Sensor::Kind::Direction}, identity,
       [](BrushStroke& s, PenState&) { s.direction = 90; }, 0.25f},
      {"twist 180", Sensor{Sensor::Kind::Rotation}, identity,
       [](BrushStroke&, PenState& p) {
         // Rotation is skipped for the mouse that pen() sets up, so the device must change before
         // the twist is read.
         p.device = PointerKind::Eraser;
         p.twist = 180;
       },
       0.5f},
      {"tilt 45 east", Sensor{Sensor::Kind::TiltElevation}, identity,
       [](BrushStroke&, PenState& p) { p.tilt = Tilt{45, 0}; }, 0.5f},
      {"tilt towards -y", Sensor{Sensor::Kind::TiltDirection}, identity,
       [](BrushStroke&, PenState& p) { p.tilt = Tilt{0, -30}; }, 0.75f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrushPreset preset;
    preset.dynamics = {{Output::Opacity, c.sensor, c.curve}};
    // A fresh stroke for each row, so that speed, distance or direction set by one row can't reach
    // the next.
    BrushStroke stroke(preset, 10, 1);
    PenState p = pen(1);
    c.set(stroke, p);
    EXPECT_NEAR(stroke.evaluate_dynamics(p, true).opacity, c.expected, 2e-6f);
  }
}

TEST(BrushStroke, CurveTableIsReadLinearlyBetweenSamples) {
  const std::vector<kyr_core::PointF> curve{{0, 0}, {0.3f, 0.8f}, {1, 0.1f}};
  BrushPreset preset;
  preset.dynamics = {{Output::Flow, Sensor{Sensor::Kind::Pressure}, curve}};
  BrushStroke stroke(preset, 10, 1);
  // The constructor has already sampled the curve into a table with indices 0 to 256. The expected
  // values come from that table and not from the curve, because the peak at 0.3 falls between two
  // samples: 0.3 × 256 = 76.8, so the reading lies 0.8 of the way from sample 76 to sample 77.
  const auto& t = stroke.dynamics[0].table.samples;
  const std::pair<float, float> cases[] = {
      {0.0f, t[0]}, {0.5f, t[128]}, {1.0f, t[256]}, {1.0f / 512, (t[0] + t[1]) / 2}, {0.3f, t[76] + (76.8f - 76) * (t[77] - t[76])}};
  for (const auto& [s, expected] : cases) EXPECT_FLOAT_EQ(stroke.evaluate_dynamics(pen(s), true).flow, expected) << s;
}

TEST(BrushStroke, AngleAndColorMixOutputs) {
  BrushPreset preset;
  preset.angle = -30;  // not sanitized on purpose
  preset.dynamics = {dynamic(Output::Angle, Sensor::Kind::Pressure)};
  BrushStroke stroke(preset, 10, 1);
  const auto full = emit(stroke, {0, 0}, pen(1));
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].angle, 330.0f);  // −30 + 360 wraps into range
  EXPECT_EQ(full[0].color_mix, 0.0f);
  // Angle dynamics add up to a full turn instead of multiplying: 0.25 × 360 − 30 = 60.
  EXPECT_NEAR(emit(stroke, {0, 0}, pen(0.25f))[0].angle, 60.0f, 1e-3f);

  preset.angle = 0;
  // Color mix rests at 0, as the dabs above show, so multiplying from the start would keep it
  // there. Here the flat curve sets 0.5 and the pressure of 0.5 halves it to 0.25.
  preset.dynamics = {dynamic(Output::ColorMix, Sensor::Kind::Pressure, {{0, 0.5f}, {1, 0.5f}}),
                     dynamic(Output::ColorMix, Sensor::Kind::Pressure)};
  BrushStroke mix(preset, 10, 1);
  // The first drive sets, the second multiplies.
  EXPECT_FLOAT_EQ(emit(mix, {0, 0}, pen(0.5f))[0].color_mix, 0.25f);
}

TEST(BrushStroke, DirectionHoldsBackTheFirstDab) {
  BrushPreset preset;
  preset.dynamics = {dynamic(Output::Angle, Sensor::Kind::Direction)};
  BrushStroke stroke(preset, 10, 1);
  // Starts with a leftover dab to show that begin() clears the list it is given.
  std::vector<Dab> dabs{Dab{}};
  stroke.begin(dabs, {3, 4}, pen(1));
  EXPECT_TRUE(dabs.empty());
  // At the press there is no movement and so no direction. The dab is put aside in the stroke
  // instead of being emitted at a wrong angle, though the sample is recorded already.
  ASSERT_TRUE(stroke.pending_first_dab);
  EXPECT_EQ(stroke.pending_first_dab->position, (kyr_core::PointF{3, 4}));
  EXPECT_TRUE(stroke.current_sample);

  BrushPreset angle_tip;
  // Choosing the image by angle needs the direction just as much, even with no dynamics at all.
  angle_tip.tip = {TipShape::Animated{{TipImage(1, 1, {255})}, TipSelect::Angle}};
  BrushStroke by_angle(angle_tip, 10, 1);
  by_angle.begin(dabs, {0, 0}, pen(1));
  EXPECT_TRUE(by_angle.pending_first_dab);

  BrushStroke plain(BrushPreset{}, 20, 1);
  plain.begin(dabs, {0, 0}, pen(1));
  EXPECT_EQ(dabs.size(), 1u);
  // The step is the stroke's size times the preset's spacing: 20 × 0.1.
  EXPECT_EQ(plain.spacing_step, 2.0f);
}

TEST(BrushStroke, AnimatedImageSelection) {
  struct Case {
    TipSelect select;
    float pressure;
    float direction;
    std::vector<std::uint64_t> expected;  // for three consecutive dabs
  };
  // With three images, pressure picks round(pressure × 2): 0.25 gives 0.5 and so image 1, while
  // 0.2 gives 0.4 and image 0. Angle splits the circle into three equal sectors: 250 / 360 × 3 =
  // 2.08 picks image 2, and 119 gives 0.99 and stays at image 0. Incremental follows the dabs of
  // one stroke, which is why the loop below reuses it.
  const Case cases[] = {
      {TipSelect::Incremental, 1, 0, {0, 1, 2}},
      {TipSelect::Pressure, 0.25f, 0, {1, 1, 1}},  // 0.5 rounds away from zero
      {TipSelect::Pressure, 0.2f, 0, {0, 0, 0}},
      {TipSelect::Pressure, 1, 0, {2, 2, 2}},
      {TipSelect::Angle, 1, 250, {2, 2, 2}},
      {TipSelect::Angle, 1, 119, {0, 0, 0}},
  };
  const std::vector<TipImage> images(3, TipImage(1, 1, {255}));
  for (const Case& c : cases) {
    BrushPreset preset;
    preset.tip = {TipShape::Animated{images, c.select}};
    BrushStroke stroke(preset, 10, 1);
    stroke.direction = c.direction;
    std::vector<std::uint64_t> got;
    for (int i = 0; i < 3; ++i) got.push_back(emit(stroke, {0, 0}, pen(c.pressure))[0].image_index);
    EXPECT_EQ(got, c.expected) << int(c.select) << " " << c.pressure;
  }
  BrushPreset random;
  random.tip = {TipShape::Animated{images, TipSelect::Random}};
  // The stroke number fixes the random sequence, so the 50 draws are the same on each run and the
  // test can't fail now and then.
  BrushStroke stroke(random, 10, 1);
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 50; ++i) seen.insert(emit(stroke, {0, 0}, pen(1))[0].image_index);
  EXPECT_EQ(seen, (std::set<std::uint64_t>{0, 1, 2}));
}

TEST(BrushStroke, SeedDependsOnTheStrokeNumber) {
  BrushPreset preset;
  preset.scatter = 1;
  preset.color = {0.5f, 0.5f, 0.5f};
  const auto run = [&](std::uint64_t n) {
    BrushStroke stroke(preset, 10, n);
    std::vector<Dab> dabs;
    for (int i = 0; i < 5; ++i) stroke.emit_dab(dabs, {0, 0}, pen(1));
    return dabs;
  };
  // The same preset, size and stroke number must reproduce the dabs exactly; a new number gives a
  // new sequence.
  EXPECT_EQ(run(3), run(3));
  EXPECT_NE(run(3)[0].position, run(4)[0].position);
  for (const Dab& d : run(7)) {
    EXPECT_LE(std::abs(d.hue_jitter), 0.5f);
    EXPECT_NE(d.hue_jitter, 0.0f);
  }
}

TEST(BrushStroke, DabValuesAreClamped) {
  BrushPreset preset;
  preset.opacity = 0.8f;
  preset.flow = 0.5f;
  preset.roundness = 0.5f;
  preset.hardness = 0.25f;
  // Curve points are clamped to [0, 1], so no factor exceeds 1.
  preset.dynamics = {dynamic(Output::Opacity, Sensor::Kind::Pressure, {{0, 2}, {1, 2}}),
                     dynamic(Output::Roundness, Sensor::Kind::Pressure, {{0, 0}, {1, 0}}),
                     dynamic(Output::Size, Sensor::Kind::Pressure)};
  BrushStroke stroke(preset, 40, 1);
  const Dab d = emit(stroke, {0, 0}, pen(0.5f)).at(0);
  // The size passed to the constructor counts, not the one in the preset: 40 × pressure 0.5.
  // Roundness would be 0.5 × 0 and is raised to 0.01, while flow and hardness have no dynamic and
  // pass through.
  EXPECT_EQ(d.size, 20.0f);
  EXPECT_EQ(d.opacity, 0.8f);
  EXPECT_EQ(d.roundness, 0.01f);
  EXPECT_EQ(d.flow, 0.5f);
  EXPECT_EQ(d.hardness, 0.25f);
  EXPECT_EQ(d.strength, 1.0f);
  // A size of 0 is raised to the same lower limit that sanitizing a preset uses.
  EXPECT_EQ(BrushStroke(preset, 0, 1).base_size, 0.1f);
}

}  // namespace
}  // namespace kyr_brush
