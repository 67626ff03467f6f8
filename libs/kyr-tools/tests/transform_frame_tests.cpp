/*
 * Checks the geometry of the transform frame with worked coordinates. Most tests begin a drag
 * through drag_of, feed pointer positions to drag_frame_quad and compare the resulting quad; the
 * others call the hit test, turn, flip and affine helpers directly. Quads list their corners as
 * top-left, top-right, bottom-right, bottom-left, with y growing downwards, and that order stays
 * with the content when the frame turns or mirrors.
 */
#include "kyr_tools/transform_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kyr_tools {
namespace {

constexpr RectI square{0, 0, 100, 100};

Quad translated(const Quad& q, float dx, float dy) {
  Quad out = q;
  for (PointF& p : out) p = {p.x + dx, p.y + dy};
  return out;
}

FrameDrag drag_of(FrameDragKind kind, std::size_t handle, PointF press, RectI rect = square) {
  return begin_frame_drag(rect, rect_corners(rect), press, kind, handle);
}

// Handles run clockwise from the top-left: even ones are corners, odd ones edge middles. Handle h
// of a corner is quad index h / 2, so handle 4 moves corner 2 in the tests below.
TEST(TransformFrame, HandlePointsAreCornersAndEdgeMiddles) {
  const auto points = frame_handle_points(square, rect_corners(square));
  const std::array<PointF, 8> expected{
      {{0, 0}, {50, 0}, {100, 0}, {100, 50}, {100, 100}, {50, 100}, {0, 100}, {0, 50}}};
  EXPECT_EQ(points, expected);
}

TEST(TransformFrame, HitTest) {
  const Quad q = rect_corners(square);
  EXPECT_EQ(frame_hit_test(square, q, {101, 49}, 3).handle, 3u);
  const FrameHit inside = frame_hit_test(square, q, {50, 50}, 3);
  EXPECT_FALSE(inside.handle);
  EXPECT_TRUE(inside.inside);
  EXPECT_TRUE(frame_hit_test(square, q, {-8, -8}, 3).rotate_zone);
  EXPECT_FALSE(frame_hit_test(square, q, {-20, -20}, 3).rotate_zone);
  // A radius larger than the frame: the top-left corner wins.
  EXPECT_EQ(frame_hit_test({0, 0, 4, 4}, rect_corners({0, 0, 4, 4}), {2, 2}, 50).handle, 0u);
  // A radius of zero hits no handle, even with the pointer exactly on a corner, and neither does a
  // frame without width.
  EXPECT_FALSE(frame_hit_test(square, q, {0, 0}, 0).handle);
  EXPECT_FALSE(frame_hit_test({0, 0, 0, 5}, q, {0, 0}, 3).handle);
}

// The rows fix the precedence: the secondary button rotates even on a handle with command held.
// Command and alt together give Perspective on a corner, such as 2, but Skew on an edge, such as
// 3.
TEST(TransformFrame, PressKinds) {
  struct Case {
    std::optional<std::size_t> handle;
    bool rotate_zone, secondary, command, alt;
    FrameDragKind kind;
  };
  const Case cases[] = {
      {std::nullopt, false, false, false, false, FrameDragKind::Move},
      {std::nullopt, true, false, false, false, FrameDragKind::Rotate},
      {std::nullopt, false, true, false, false, FrameDragKind::Rotate},
      {2, false, true, true, false, FrameDragKind::Rotate},
      {2, false, false, false, false, FrameDragKind::Scale},
      {2, false, false, true, false, FrameDragKind::Distort},
      {2, false, false, true, true, FrameDragKind::Perspective},
      {3, false, false, true, true, FrameDragKind::Skew},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frame_press_kind({c.handle, c.rotate_zone, false}, c.secondary, c.command, c.alt), c.kind);
}

// The pointer moves by (2.5, -0.5), which becomes (3, -1). Rounding halves to even would give (2,
// 0).
TEST(TransformFrame, MoveRoundsHalvesAwayFromZero) {
  FrameDrag drag = drag_of(FrameDragKind::Move, 0, {10, 10});
  drag_frame_quad(drag, {12.5f, 9.5f}, false);
  EXPECT_EQ(drag.current, translated(rect_corners(square), 3, -1));
}

TEST(TransformFrame, ScaleMirrorsAndRejectsDegenerate) {
  FrameDrag drag = drag_of(FrameDragKind::Scale, 3, {100, 50});
  drag_frame_quad(drag, {150, 50}, false);
  EXPECT_EQ(drag.current, (Quad{PointF{0, 0}, {150, 0}, {150, 100}, {0, 100}}));
  // Measured from the press and the start quad, not from the previous drag: the right edge goes to
  // 100 - 150 = -50. The corners keep their indices, so corner 1 is now left of corner 0.
  drag_frame_quad(drag, {-50, 50}, false);
  EXPECT_EQ(drag.current, (Quad{PointF{0, 0}, {-50, 0}, {-50, 100}, {0, 100}}));
  const Quad mirrored = drag.current;
  // This would make the width zero, so the drag is refused and the last good quad stays.
  drag_frame_quad(drag, {0, 50}, false);
  EXPECT_EQ(drag.current, mirrored);
}

TEST(TransformFrame, ShiftScaleKeepsAspectInTheFramesAxes) {
  FrameDrag drag = drag_of(FrameDragKind::Scale, 4, {100, 100});
  drag.start = drag.current = quarter_turn_quad(rect_corners(square), true);
  // The bottom-right corner of the turned frame sits at (100, 0); pulling it
  // away from the frame by 100 along one axis doubles both.
  drag.press = drag.start[2];
  // The frame's axes are swapped against the screen's, so the pull of (100, 10) would scale its
  // sides by 2 and 0.9. Shift applies the larger change to both, which gives 200.
  drag_frame_quad(drag, {drag.press.x + 100, drag.press.y + 10}, true);
  const float side = std::hypot(drag.current[1].x - drag.current[0].x, drag.current[1].y - drag.current[0].y);
  const float other = std::hypot(drag.current[3].x - drag.current[0].x, drag.current[3].y - drag.current[0].y);
  EXPECT_NEAR(side, other, 1e-3);
  EXPECT_NEAR(side, 200, 1e-3);
}

TEST(TransformFrame, RotateWithShiftStepsBy15Degrees) {
  FrameDrag drag = drag_of(FrameDragKind::Rotate, 0, {150, 50});
  // 20° from the pivot (50, 50) snaps to 15°.
  const double a = 20 * 3.14159265358979 / 180;
  drag_frame_quad(drag, {static_cast<float>(50 + 100 * std::cos(a)), static_cast<float>(50 + 100 * std::sin(a))}, true);
  // Angles count as positive counterclockwise on screen, while the pointer moved clockwise because
  // y grows downwards; hence the minus sign.
  EXPECT_NEAR(frame_rotation_degrees(drag.current), -15, 1e-3);
}

// The pull of (10, 8) is projected onto the diagonal: (10 + 8) / 2 = 9 on each axis. Only the
// dragged corner moves.
TEST(TransformFrame, DistortWithShiftMovesAlong45Degrees) {
  FrameDrag drag = drag_of(FrameDragKind::Distort, 4, {100, 100});
  drag_frame_quad(drag, {110, 108}, true);
  EXPECT_NEAR(drag.current[2].x, 109, 1e-4);
  EXPECT_NEAR(drag.current[2].y, 109, 1e-4);
  EXPECT_EQ(drag.current[0], (PointF{0, 0}));
}

// Perspective uses the x movement of 10 and drops the 2: the dragged corner goes to 10 and its
// neighbour mirrors it to 90. Skew slides both ends of the top edge by 10 along that edge and
// drops the 30 across it.
TEST(TransformFrame, PerspectiveAndSkew) {
  FrameDrag keystone = drag_of(FrameDragKind::Perspective, 0, {0, 0});
  drag_frame_quad(keystone, {10, 2}, false);
  EXPECT_EQ(keystone.current, (Quad{PointF{10, 0}, {90, 0}, {100, 100}, {0, 100}}));
  FrameDrag skew = drag_of(FrameDragKind::Skew, 1, {50, 0});
  drag_frame_quad(skew, {60, 30}, false);
  EXPECT_EQ(skew.current, (Quad{PointF{10, 0}, {110, 0}, {100, 100}, {0, 100}}));
}

TEST(TransformFrame, QuarterTurnKeepsWholeCorners) {
  // Pivot (10.5, 7): x moves half a pixel towards corner 0.
  const Quad q{PointF{0, 0}, {21, 0}, {21, 14}, {0, 14}};
  // With the pivot at (10, 7), corner 0 is offset by (-10, -7), which turns to (-7, 10) and lands
  // on (3, 17). Keeping x at 10.5 would leave it on (3.5, 17.5).
  const Quad turned = quarter_turn_quad(q, true);
  for (const PointF p : turned) {
    EXPECT_EQ(p.x, std::floor(p.x));
    EXPECT_EQ(p.y, std::floor(p.y));
  }
  EXPECT_EQ(turned[0], (PointF{3, 17}));
  // Pivot (10.5, 7.5) is kept.
  const Quad both{PointF{0, 0}, {21, 0}, {21, 15}, {0, 15}};
  EXPECT_EQ(quarter_turn_quad(both, false)[0], (PointF{18, -3}));
}

TEST(TransformFrame, RotationAndCommands) {
  const Quad q = rect_corners(square);
  EXPECT_EQ(frame_rotation_degrees(q), 0);
  EXPECT_NEAR(frame_rotation_degrees(quarter_turn_quad(q, true)), 90, 1e-4);
  EXPECT_EQ(frame_rotation_degrees({PointF{100, 100}, {0, 100}, {0, 0}, {100, 0}}), 180);
  EXPECT_EQ(rotate_quad_to(q, 90), quarter_turn_quad(q, true));
  // Comparing exactly works because the square's pivot is whole, so three turns add no half-pixel
  // shifts.
  EXPECT_EQ(rotate_quad_to(q, -90), quarter_turn_quad(quarter_turn_quad(quarter_turn_quad(q, true), true), true));
  const std::optional<Quad> diagonal = rotate_quad_to(q, 45);
  ASSERT_TRUE(diagonal);
  EXPECT_NEAR(frame_rotation_degrees(*diagonal), 45, 1e-3);
  // A flip reorders the corners and leaves the outline where it was; `false` swaps left and right,
  // `true` top and bottom.
  EXPECT_EQ(flip_quad(q, false), (Quad{q[1], q[0], q[3], q[2]}));
  EXPECT_EQ(flip_quad(q, true), (Quad{q[3], q[2], q[1], q[0]}));
}

TEST(TransformFrame, AffineBetweenQuads) {
  const Quad q = rect_corners({0, 0, 10, 10});
  const auto shift = affine_between_quads(q, translated(q, 3, 4));
  ASSERT_TRUE(shift);
  EXPECT_NEAR(shift->a, 1, 1e-12);
  EXPECT_NEAR(shift->b, 0, 1e-12);
  EXPECT_NEAR(shift->c, 0, 1e-12);
  EXPECT_NEAR(shift->d, 1, 1e-12);
  EXPECT_NEAR(shift->e, 3, 1e-12);
  EXPECT_NEAR(shift->f, 4, 1e-12);
  // Moving one corner leaves no parallelogram. Three corners already fix an affine, and it would
  // send the fourth to (10, 10) instead of (15, 10), so there is no result.
  FrameDrag distort = drag_of(FrameDragKind::Distort, 4, {10, 10}, {0, 0, 10, 10});
  drag_frame_quad(distort, {15, 10}, false);
  EXPECT_FALSE(affine_between_quads(distort.start, distort.current));
}

}  // namespace
}  // namespace kyr_tools
