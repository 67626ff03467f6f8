/*
 * Drives StrokeSmoother with hand-placed samples, then calls smooth_stroke_points directly,
 * checking the positions and pen states that come out. A smoother starts from one point and pen
 * state, takes samples through add_sample and is closed by finish, with finished points collected
 * in a caller-owned vector. The later tests skip the smoother and pass four control points: the
 * piece runs between the middle two, and the outer two only shape its bend.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kyr_tools/stroke_smoothing.hpp"

namespace kyr_tools {
namespace {

using kyr_core::PointF;

// Fields other than time and pressure keep their defaults, so a test that depends on twist, tilt
// or device sets them afterwards.
PenState pen_at(double time, float pressure = 1.0f) {
  PenState pen;
  pen.time = time;
  pen.pressure = pressure;
  return pen;
}

TEST(StrokeSmootherTest, StraightDragWithoutLagStaysOnTheLineAndEndsAtRelease) {
  StrokeSmoother smoother({0, 0}, pen_at(0), 0, 6);
  EXPECT_EQ(smoother.lag, 0.0f);
  std::vector<StrokePoint> out;
  for (int x = 1; x < 10; ++x) smoother.add_sample(out, {static_cast<float>(x), 0}, pen_at(x));
  smoother.finish(out, {10, 0}, pen_at(10));
  ASSERT_FALSE(out.empty());
  float last_x = 0;
  for (const StrokePoint& p : out) {
    EXPECT_NEAR(p.position.y, 0.0f, 1e-5f);
    // Equal x is allowed, but no point may fall behind the one before it.
    EXPECT_GE(p.position.x, last_x);
    last_x = p.position.x;
  }
  EXPECT_EQ(out.back().position, (PointF{10, 0}));
  EXPECT_EQ(out.back().pen.time, 10.0);
}

TEST(StrokeSmootherTest, LagHoldsTheStrokeBackOnAString) {
  // Smoothing 20 at zoom 1: a string of 10 pixels.
  StrokeSmoother smoother({0, 0}, pen_at(0), 20, 6);
  EXPECT_EQ(smoother.lag, 10.0f);
  std::vector<StrokePoint> out;
  // 8 is within the string's 10 pixels, so the trail stays at the start and no point is added.
  smoother.add_sample(out, {8, 0}, pen_at(1));
  EXPECT_EQ(smoother.points.size(), 1u);
  EXPECT_EQ(smoother.trail, (PointF{0, 0}));
  // The string is now taut: the trail is pulled to 15 - 10 = 5.
  smoother.add_sample(out, {15, 0}, pen_at(2));
  ASSERT_EQ(smoother.points.size(), 2u);
  EXPECT_EQ(smoother.points[1], (PointF{5, 0}));
  smoother.add_sample(out, {30, 0}, pen_at(3));
  smoother.finish(out, {40, 0}, pen_at(4));
  ASSERT_FALSE(out.empty());
  // Finishing doesn't close the gap: released at 40, the stroke ends one string length short, at
  // 30.
  EXPECT_FLOAT_EQ(out.back().position.x, 30.0f);
  // At zoom 2 the same setting is 5 image pixels.
  EXPECT_EQ(StrokeSmoother({0, 0}, pen_at(0), 20, 3).lag, 5.0f);
}

TEST(StrokeSmootherTest, JitterBelowHalfAPixelIsDropped) {
  StrokeSmoother smoother({0, 0}, pen_at(0), 0, 6);
  std::vector<StrokePoint> out;
  smoother.add_sample(out, {0.3f, 0}, pen_at(1));
  EXPECT_EQ(smoother.points.size(), 1u);
  // Distance counts from the last kept point, not the last sample: 0.5 is only 0.2 past the
  // dropped 0.3 but 0.5 from the start. Exactly half a pixel is kept.
  smoother.add_sample(out, {0.5f, 0}, pen_at(2));
  EXPECT_EQ(smoother.points.size(), 2u);
  smoother.add_sample(out, {0.8f, 0}, pen_at(3));
  EXPECT_EQ(smoother.points.size(), 2u);
}

TEST(StrokeSmootherTest, ClickWithoutMovementYieldsNothing) {
  StrokeSmoother smoother({5, 5}, pen_at(0), 0, 6);
  std::vector<StrokePoint> out;
  smoother.add_sample(out, {5, 5}, pen_at(1));
  smoother.finish(out, {5.1f, 5}, pen_at(2));
  EXPECT_TRUE(out.empty());
}

TEST(StrokeSmootherTest, WindowKeepsFourPointsAndEachPointReleasesThePieceBehindIt) {
  StrokeSmoother smoother({0, 0}, pen_at(0), 0, 6);
  std::vector<StrokePoint> out;
  smoother.add_sample(out, {10, 0}, pen_at(1));
  EXPECT_TRUE(out.empty());
  // A piece needs the point after its end to shape the curve, so this sample releases the piece
  // from 0 to 10.
  smoother.add_sample(out, {20, 5}, pen_at(2));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().position, (PointF{10, 0}));
  for (int i = 3; i < 8; ++i) smoother.add_sample(out, {10.0f * i, 0}, pen_at(i));
  EXPECT_EQ(smoother.points.size(), 4u);
  // Output stays one point behind: the last sample is at 70.
  EXPECT_EQ(out.back().position, (PointF{60, 0}));
}

TEST(SmoothStrokePointsTest, PenStateFollowsTheDistanceAlongThePiece) {
  PenState pen0 = pen_at(1.0, 0.2f);
  pen0.twist = 350;
  pen0.tilt = Tilt{0, 10};
  pen0.device = PointerKind::Pen;
  PenState pen1 = pen_at(2.0, 0.6f);
  pen1.twist = 10;
  pen1.tilt = Tilt{40, -10};
  pen1.device = PointerKind::Eraser;
  std::vector<StrokePoint> out;
  std::vector<PointF> scratch;
  // A bent piece, so that it flattens into several points.
  smooth_stroke_points(out, scratch, {0, -20}, {0, 0}, {20, 0}, {20, 20}, pen0, pen1);
  ASSERT_GE(out.size(), 4u);
  // The leading 0 stands for the start of the piece, so out[i] pairs with along[i + 1].
  std::vector<float> along{0};
  PointF prev{0, 0};
  for (const StrokePoint& p : out) {
    along.push_back(along.back() + std::hypot(p.position.x - prev.x, p.position.y - prev.y));
    prev = p.position;
  }
  bool crossed_zero = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // At t = 0.25, for example, pressure is 0.3, time 1.25, twist 355 and tilt (10, 5); at t =
    // 0.75 twist has wrapped to 5.
    const float t = along[i + 1] / along.back();
    const PenState& pen = out[i].pen;
    EXPECT_NEAR(pen.pressure, 0.2f + 0.4f * t, 1e-4f);
    EXPECT_NEAR(pen.time, 1.0 + t, 1e-4);
    // 350° to 10° turns through 0°, never through 180°.
    EXPECT_NEAR(pen.twist, std::fmod(350.0f + 20.0f * t, 360.0f), 1e-2f);
    EXPECT_TRUE(pen.twist >= 350.0f || pen.twist <= 10.0f) << pen.twist;
    crossed_zero |= pen.twist < 10.0f;
    ASSERT_TRUE(pen.tilt);
    EXPECT_NEAR(pen.tilt->x, 40.0f * t, 1e-3f);
    EXPECT_NEAR(pen.tilt->y, 10.0f - 20.0f * t, 1e-3f);
    // The device can't be blended, so each point takes it from the piece's end.
    EXPECT_EQ(pen.device, PointerKind::Eraser);
  }
  EXPECT_TRUE(crossed_zero);
  EXPECT_EQ(out.back().position, (PointF{20, 0}));
  EXPECT_NEAR(out.back().pen.twist, 10.0f, 1e-3f);
}

TEST(SmoothStrokePointsTest, TiltNeedsBothEndsAndAZeroPieceEndsAtItsEnd) {
  PenState pen0;
  pen0.twist = 350;
  PenState pen1;
  pen1.twist = 10;
  pen1.tilt = Tilt{40, -10};
  std::vector<StrokePoint> out;
  std::vector<PointF> scratch;
  smooth_stroke_points(out, scratch, {0, -20}, {0, 0}, {20, 0}, {20, 20}, pen0, pen1);
  // With tilt only at the end, there is nothing to blend from, and the points carry the end's tilt
  // unchanged.
  for (const StrokePoint& p : out) EXPECT_EQ(p.pen.tilt, pen1.tilt);
  pen1.tilt.reset();
  out.clear();
  smooth_stroke_points(out, scratch, {0, -20}, {0, 0}, {20, 0}, {20, 20}, pen0, pen1);
  for (const StrokePoint& p : out) EXPECT_FALSE(p.pen.tilt);
  out.clear();
  // With all four points equal the piece has no length to measure along, yet it still yields one
  // point, with the end's pen state.
  smooth_stroke_points(out, scratch, {1, 1}, {1, 1}, {1, 1}, {1, 1}, pen0, pen1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NEAR(out[0].pen.twist, 10.0f, 1e-4f);
}

}  // namespace
}  // namespace kyr_tools
