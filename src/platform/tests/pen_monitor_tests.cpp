/*
 * Checks how a tablet's valuator listing and its recorded events become pen samples. The listing
 * gives each axis its number and range, and the conversion scales event values by them. One state
 * runs through the whole conversion table, so a case starts from what the earlier ones left and
 * their order matters. The log text of valuators and the folding of angles are checked on their
 * own.
 */
#include "platform/pen_monitor.hpp"

#include <gtest/gtest.h>

namespace brelva::platform {
namespace {

using Kind = RecordedPenEvent::Kind;

// A pen as the X tablet drivers list it: pressure 0…65535, tilt −64…63,
// rotation on the wheel axis −900…899.
std::vector<ValuatorInfo> tablet_valuators() {
  // Each entry is number, label, minimum and maximum. The tilt and wheel ranges are not symmetric
  // about 0: their midpoint is -0.5, which is why the neutral tilt below is fed as -0.5.
  return {{0, "Abs X", 0, 44704}, {1, "Abs Y", 0, 27940},  {2, "Abs Pressure", 0, 65535},
          {3, "Abs Tilt X", -64, 63}, {4, "Abs Tilt Y", -64, 63}, {5, "Abs Wheel", -900, 899}};
}

TEST(PenDevice, AxesByLabelAndTheEraserByTypeOrName) {
  const auto pen = pen_device(11, "Wacom Intuos Pro M Pen stylus", "STYLUS", tablet_valuators());
  ASSERT_TRUE(pen);
  EXPECT_FALSE(pen->eraser);
  EXPECT_EQ(pen->axes[Pressure].number, 2);
  EXPECT_EQ(pen->axes[TiltY].number, 4);
  EXPECT_EQ(pen->axes[Rotation].number, 5);
  EXPECT_EQ(pen->axes[Rotation].min, -900);
  // Here the name carries the word eraser; for the next device the type does, while its name
  // speaks only of a pen.
  EXPECT_TRUE(pen_device(12, "Wacom Intuos Pro M Pen eraser", "", tablet_valuators())->eraser);
  EXPECT_TRUE(pen_device(13, "Tablet Monitor Pen (0)", "ERASER", tablet_valuators())->eraser);
  // A mouse has no pressure valuator: it is no pen.
  EXPECT_FALSE(pen_device(14, "Logitech USB Mouse", "MOUSE", {{0, "Rel X", -1, -1}, {1, "Rel Y", -1, -1}}));
}

TEST(PenSample, ConversionOfRecordedEvents) {
  const PenDevice pen = *pen_device(11, "pen", "STYLUS", tablet_valuators());
  const PenDevice eraser = *pen_device(12, "pen eraser", "ERASER", tablet_valuators());
  struct Case {
    const char* what;
    const PenDevice& device;
    RecordedPenEvent event;
    std::optional<PenSample> expected;
  };
  const auto sample = [](PenPhase phase, float pressure, std::pair<float, float> tilt, float rotation, PenEnd end,
                         float x, float y, double time) {
    PenSample s;
    s.timestamp = time;
    s.tilt = tilt;
    s.pressure = pressure;
    s.rotation = rotation;
    s.end = end;
    s.x = x;
    s.y = y;
    s.phase = phase;
    return s;
  };
  // Shared by both devices and never reset between cases: the press brings only a pressure yet
  // expects the hover's tilt, and the last event says 0, 0 yet expects the eraser's 30, 40.
  PenMonitorState state;
  // Tilt maps -64…63 onto -60…60 degrees and the wheel -900…899 onto a full turn: -450.25 is
  // 449.75 of 1799 steps, a quarter, so 90. Event times are milliseconds, samples seconds.
  const Case cases[] = {
      {"leaving proximity before any position sends nothing", pen, {Kind::ProximityOut, 11, 500, 0, false, 0, 0, {}}, std::nullopt},
      {"hover without contact",
       pen,
       {Kind::Motion, 11, 1000, 0, false, 10, 20, {{2, 0}, {3, -64}, {4, 63}, {5, -900}}},
       sample(PenPhase::Hover, 0, {-60, 60}, 0, PenEnd::Tip, 10, 20, 1.0)},
      {"press: half pressure, tilt and rotation kept from before",
       pen,
       {Kind::ButtonPress, 11, 1010, 1, false, 11, 21, {{2, 32767.5}}},
       sample(PenPhase::Press, 0.5f, {-60, 60}, 0, PenEnd::Tip, 11, 21, 1.01)},
      {"drag: pressure above the range is clamped, neutral tilt, a quarter turn",
       pen,
       {Kind::Motion, 11, 1020, 0, true, 12, 22, {{2, 70000}, {3, -0.5}, {4, -0.5}, {5, -450.25}}},
       sample(PenPhase::Drag, 1, {0, 0}, 90, PenEnd::Tip, 12, 22, 1.02)},
      {"pressure below the range is clamped", pen,
       {Kind::Motion, 11, 1030, 0, true, 13, 23, {{2, -5}}},
       sample(PenPhase::Drag, 0, {0, 0}, 90, PenEnd::Tip, 13, 23, 1.03)},
      {"the middle button gives no sample", pen, {Kind::ButtonPress, 11, 1040, 2, true, 13, 23, {}}, std::nullopt},
      {"release", pen, {Kind::ButtonRelease, 11, 1050, 1, false, 14, 24, {}},
       sample(PenPhase::Release, 0, {0, 0}, 90, PenEnd::Tip, 14, 24, 1.05)},
      {"the eraser end: its own valuators, full rotation wraps to 0",
       eraser,
       {Kind::ButtonPress, 12, 2000, 1, false, 30, 40, {{2, 65535}, {3, 63}, {4, -64}, {5, 899}}},
       sample(PenPhase::Press, 1, {60, -60}, 0, PenEnd::Eraser, 30, 40, 2.0)},
      {"leaving proximity: one hover at the last position, no tablet data",
       eraser,
       {Kind::ProximityOut, 12, 2100, 0, false, 0, 0, {}},
       sample(PenPhase::Hover, 1, {}, 0, PenEnd::Absent, 30, 40, 2.1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<PenSample> got = pen_sample(c.device, c.event, state);
    // Ends the test at the first mismatch, which also makes reading the expected sample below
    // valid.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    const PenSample& e = *c.expected;
    EXPECT_DOUBLE_EQ(got->timestamp, e.timestamp);
    EXPECT_NEAR(got->pressure, e.pressure, 1e-5);
    // The event's kind decides, not the expected sample: the helper always sets a tilt, so even
    // `{}` arrives there as 0, 0.
    ASSERT_EQ(got->tilt.has_value(), c.event.kind != Kind::ProximityOut);
    if (got->tilt) {
      EXPECT_NEAR(got->tilt->first, e.tilt->first, 1e-3);
      EXPECT_NEAR(got->tilt->second, e.tilt->second, 1e-3);
    }
    EXPECT_NEAR(got->rotation, e.rotation, 1e-3);
    EXPECT_EQ(got->end, e.end);
    EXPECT_EQ(got->x, e.x);
    EXPECT_EQ(got->y, e.y);
    EXPECT_EQ(got->phase, e.phase);
  }
}

TEST(PenSample, ValuatorFieldsForTheLog) {
  // Given out of order, written by ascending number, each field followed by a space, the last one
  // too.
  EXPECT_EQ(format_valuator_fields({{3, 0.5}, {2, 0}, {5, 1024.25}, {4, -12}}), "2=0 3=0.5 4=-12 5=1024.25 ");
  EXPECT_EQ(format_valuator_fields({}), "");
}

TEST(PenSample, RotationRange) {
  // The last input is the edge: -0.00001 + 360 rounds to exactly 360 in a float, which has to come
  // out as 0 to stay below 360.
  for (const auto& [in, out] : std::vector<std::pair<float, float>>{
           {-30, 330}, {725, 5}, {0, 0}, {360, 0}, {-360, 0}, {359.5f, 359.5f}, {-0.00001f, 0}}) {
    const float r = normalize_pen_rotation(in);
    EXPECT_NEAR(r, out, 1e-3) << in;
    EXPECT_GE(r, 0.0f);
    EXPECT_LT(r, 360.0f);
  }
}

}  // namespace
}  // namespace brelva::platform
