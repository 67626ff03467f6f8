/*
 * Checks 3 by 3 perspective maps and the quad helpers around them. A map is built from a rectangle
 * or unit square and four target corners, then applied to points and rectangles, inverted, or
 * reduced to an affine or whole-pixel form when it has one. Operations that may have no answer
 * return an empty optional, while rectangle bounds fall back to an empty rectangle. Since mapping
 * divides by w, matrices that differ by a common factor describe the same map, and several tests
 * depend on that. The quad classification at the end tells usable corner sets from broken ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "kyr_core/debug_print.hpp"
#include "kyr_core/transform.hpp"

namespace kyr_core {
namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

// The bottom right entry is scaled too, so this is the identity map written with a different
// common factor and not an enlargement.
Homography diagonal(double s) { return Homography{{s, 0, 0, 0, s, 0, 0, 0, s}}; }
Homography translation(double dx, double dy) { return Homography{{1, 0, dx, 0, 1, dy, 0, 0, 1}}; }

// Corners run top left, top right, bottom right, bottom left, the order in which the quad
// functions pair them with a rectangle. The sums are made in double and narrowed last.
Quad corners_of(double x, double y, double w, double h) {
  const auto f = [](double v) { return static_cast<float>(v); };
  return {PointF{f(x), f(y)}, {f(x + w), f(y)}, {f(x + w), f(y + h)}, {f(x), f(y + h)}};
}

// The assertion leaves this helper when the point has no image, so the optional is never read
// while empty.
void expect_maps(const Homography& h, PointF from, PointF to) {
  const std::optional<PointF> p = h.map_point(from);
  ASSERT_TRUE(p.has_value());
  EXPECT_NEAR(p->x, to.x, 1e-3);
  EXPECT_NEAR(p->y, to.y, 1e-3);
}

TEST(Homography, InverseIsNoneWhenSingularRelativeToScale) {
  EXPECT_EQ(Homography{}.inverse(), Homography{});
  EXPECT_FALSE(diagonal(1e-5).inverse().has_value());  // det 1e-15 against s = 1
  const std::optional<Homography> big = diagonal(1000).inverse();
  ASSERT_TRUE(big.has_value());
  // Entries are stored row by row, which puts the diagonal at 0, 4 and 8.
  for (int k : {0, 4, 8}) EXPECT_DOUBLE_EQ(big->m[k], 1e-3);
  // Rank two: the third row repeats the first.
  EXPECT_FALSE((Homography{{1, 2, 3, 4, 5, 6, 1, 2, 3}}.inverse().has_value()));
  // Non-finite entries never give an inverse.
  for (double bad : {not_a_number, infinite, -infinite}) {
    // A fresh map is the identity, so the one bad entry is the sole reason for refusal. Index 4
    // lies on the diagonal and index 7 in the perspective row.
    Homography h;
    h.m[4] = bad;
    EXPECT_FALSE(h.inverse().has_value());
    h = Homography{};
    h.m[7] = bad;
    EXPECT_FALSE(h.inverse().has_value());
  }
}

TEST(Homography, InverseUndoesAPerspectiveMap) {
  const Homography h{{1.2, 0.1, 5, -0.2, 0.9, 3, 0.001, 0.002, 1}};
  const std::optional<Homography> inv = h.inverse();
  ASSERT_TRUE(inv.has_value());
  // All three points lie in front of the horizon: w is 1, 1.18 and 1.12.
  for (const PointF p : {PointF{0, 0}, PointF{100, 40}, PointF{-30, 75}}) {
    const std::optional<PointF> there = h.map_point(p);
    ASSERT_TRUE(there.has_value());
    expect_maps(*inv, *there, p);
  }
}

TEST(Homography, MapPointRefusesPointsAtOrBehindTheHorizon) {
  const Homography h{{1, 0, 0, 0, 1, 0, 0.01, 0, 1}};  // w = 0.01·x + 1
  // Here w = 2, so both coordinates are halved.
  expect_maps(h, {100, 50}, {50, 25});
  EXPECT_FALSE(h.map_point({-100, 0}).has_value());  // w = 0
  EXPECT_FALSE(h.map_point({-200, 0}).has_value());  // w < 0
  Homography broken;
  broken.m[8] = not_a_number;
  EXPECT_FALSE(broken.map_point({1, 1}).has_value());
}

TEST(Homography, SquareToQuad) {
  EXPECT_EQ(Homography::square_to_quad(corners_of(0, 0, 1, 1)), Homography{});
  // Corners on one line enclose no area, so no invertible map reaches them.
  EXPECT_FALSE(Homography::square_to_quad({PointF{0, 0}, {1, 0}, {2, 0}, {3, 0}}).has_value());
  const Quad quad{PointF{10, 10}, {90, 20}, {80, 70}, {5, 95}};
  const std::optional<Homography> h = Homography::square_to_quad(quad);
  ASSERT_TRUE(h.has_value());
  // Opposite sides of this quad are not parallel, so an affine map could not hit all four corners.
  EXPECT_NE(h->m[6], 0.0);  // a true perspective map
  const PointF unit[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int k = 0; k < 4; ++k) expect_maps(*h, unit[k], quad[k]);
}

TEST(Homography, RectToQuad) {
  const RectI rect{10, 20, 100, 50};
  const std::optional<Homography> own = Homography::rect_to_quad(rect, corners_of(10, 20, 100, 50));
  ASSERT_TRUE(own.has_value());
  // The result is normalised so that its last entry is 1, both here and for the perspective quad
  // below.
  EXPECT_EQ(own->m[8], 1.0);
  expect_maps(*own, {10, 20}, {10, 20});
  expect_maps(*own, {110, 70}, {110, 70});

  const Quad quad{PointF{-5, 0}, {120, 15}, {100, 90}, {0, 60}};
  const std::optional<Homography> h = Homography::rect_to_quad(rect, quad);
  ASSERT_TRUE(h.has_value());
  EXPECT_DOUBLE_EQ(h->m[8], 1.0);
  const Quad from = corners_of(10, 20, 100, 50);
  for (int k = 0; k < 4; ++k) expect_maps(*h, from[k], quad[k]);

  // A rectangle without width cannot be stretched over a quad.
  EXPECT_FALSE(Homography::rect_to_quad({0, 0, 0, 10}, quad).has_value());
  EXPECT_FALSE(Homography::rect_to_quad(rect, {PointF{0, 0}, {1, 0}, {2, 0}, {3, 0}}).has_value());
}

TEST(Homography, MapRectBounds) {
  EXPECT_EQ(Homography{}.map_rect_bounds({0, 0, 10, 10}), (RectI{-1, -1, 12, 12}));
  // The bounds round outwards and then add one pixel on each side. Horizontally, 0.5 to 10.5
  // becomes 0 to 11 and then −1 to 12, a width of 13. Vertically, −0.25 to 9.75 becomes −1 to 10
  // and then −2 to 11.
  EXPECT_EQ(translation(0.5, -0.25).map_rect_bounds({0, 0, 10, 10}), (RectI{-1, -2, 13, 13}));
  EXPECT_EQ(diagonal(2).map_rect_bounds({0, 0, 0, 10}), RectI{});
  // A corner behind the horizon.
  EXPECT_EQ((Homography{{1, 0, 0, 0, 1, 0, 0.01, 0, 1}}.map_rect_bounds({-200, 0, 300, 10})), RectI{});
  // Far-away images are clamped, not wrapped around.
  const RectI far = Homography{{1e12, 0, 0, 0, 1e12, 0, 0, 0, 1}}.map_rect_bounds({-1, -1, 2, 2});
  // The corners at ±1e12 are limited to ±100000000 before the one-pixel margin is added.
  EXPECT_EQ(far, (RectI{-100000001, -100000001, 200000002, 200000002}));
  Homography broken;
  broken.m[1] = not_a_number;
  EXPECT_EQ(broken.map_rect_bounds({0, 0, 10, 10}), RectI{});
  broken.m[1] = infinite;
  EXPECT_EQ(broken.map_rect_bounds({0, 0, 10, 10}), RectI{});  // infinite·0 is NaN at the first corner
}

TEST(Homography, ToAffine) {
  // Scaled as a whole by 2: the same map.
  const std::optional<AffineF32> a = Homography{{4, 2, 10, -2, 6, 20, 0, 0, 2}}.to_affine();
  ASSERT_TRUE(a.has_value());
  // Dividing by 2 gives x' = 2x + y + 5 and y' = −x + 3y + 10. The affine type lists its
  // coefficients column by column, so the second value is −1 and the third is 1.
  EXPECT_EQ(*a, (AffineF32{2, -1, 1, 3, 5, 10}));
  // Even a perspective entry as small as 1e-6 rules out an affine form, as does a last entry of
  // zero, by which nothing can be divided.
  EXPECT_FALSE((Homography{{1, 0, 0, 0, 1, 0, 1e-6, 0, 1}}.to_affine().has_value()));
  EXPECT_FALSE((Homography{{1, 0, 0, 0, 1, 0, 0, 0, 0}}.to_affine().has_value()));
  EXPECT_FALSE((Homography{{1, 0, 0, 0, 1, 0, not_a_number, 0, 1}}.to_affine().has_value()));
}

TEST(Homography, ExactPixelMap) {
  // A quarter turn about (50, 50): (x, y) → (100 − y, x).
  const std::optional<Homography> turn =
      Homography::rect_to_quad({0, 0, 100, 100}, {PointF{100, 0}, {100, 100}, {0, 100}, {0, 0}});
  ASSERT_TRUE(turn.has_value());
  // The pixel map uses the same column order: x' takes −1 from y plus the offset 100, and y' takes
  // 1 from x.
  EXPECT_EQ(turn->exact_pixel_map(), (PixelMap{0, 1, -1, 0, 100, 0}));

  EXPECT_EQ(Homography{}.exact_pixel_map(), PixelMap{});
  // An offset 0.00005 away from a whole number is rounded to it, while the half pixel further down
  // is refused.
  EXPECT_EQ(translation(3.00005, -7).exact_pixel_map(), (PixelMap{1, 0, 0, 1, 3, -7}));
  EXPECT_EQ((Homography{{-2, 0, 20, 0, 2, 0, 0, 0, 2}}.exact_pixel_map()), (PixelMap{-1, 0, 0, 1, 10, 0}));  // mirror
  EXPECT_EQ((Homography{{-1, 0, 9, 0, -1, 9, 0, 0, 1}}.exact_pixel_map()), (PixelMap{-1, 0, 0, -1, 9, 9}));
  EXPECT_FALSE(translation(0.5, 0).exact_pixel_map().has_value());
  EXPECT_EQ(diagonal(2).exact_pixel_map(), PixelMap{});  // the identity, scaled as a whole
  // Unlike the scaled identity above, the last entry stays 1 here, so this really doubles the size
  // and pixels no longer map one to one.
  EXPECT_FALSE((Homography{{2, 0, 0, 0, 2, 0, 0, 0, 1}}.exact_pixel_map().has_value()));
  EXPECT_FALSE((Homography{{1, 1, 0, 0, 1, 0, 0, 0, 1}}.exact_pixel_map().has_value()));  // shear
  EXPECT_FALSE((Homography{{0, 1, 0, 0, 1, 0, 0, 0, 1}}.exact_pixel_map().has_value()));  // collapses x
  EXPECT_FALSE((Homography{{1, 0, 0, 0, 1, 0, 0.001, 0, 1}}.exact_pixel_map().has_value()));
  // Offsets no pixel coordinate can take, and non-finite entries.
  EXPECT_FALSE(translation(1e12, 0).exact_pixel_map().has_value());
  EXPECT_FALSE(translation(not_a_number, 0).exact_pixel_map().has_value());
  EXPECT_FALSE(translation(0, infinite).exact_pixel_map().has_value());
}

TEST(TransformQuad, SnapsNearlyWholeCoordinates) {
  // 2.9995 and −1.0004 are within about 0.0005 of a whole number and snap to it; 2.998 is 0.002
  // away and stays.
  const Quad q = transform_quad({PointF{2.9995f, 2.998f}, {-1.0004f, 0.5f}, {0, 0}, {10, 10}}, AffineF32{});
  EXPECT_EQ(q[0], (PointF{3, 2.998f}));
  EXPECT_EQ(q[1], (PointF{-1, 0.5f}));
  const Quad moved = transform_quad(q, AffineF32{0, 1, -1, 0, 100, 0});  // a quarter turn
  EXPECT_EQ(moved[3], (PointF{90, 10}));
}

TEST(TransformQuad, RectCornersGoThroughTheTransform) {
  // The left edge maps to 20.0002 and snaps to 20. The far corner (40, 60) becomes (80, 119).
  const auto corners = RectI{10, 20, 30, 40}.transformed_corners(AffineF32{2, 0, 0, 2, 0.0002f, -1});
  EXPECT_EQ(corners[0], (PointF{20, 39}));
  EXPECT_EQ(corners[1], (PointF{80, 39}));
  EXPECT_EQ(corners[2], (PointF{80, 119}));
  EXPECT_EQ(corners[3], (PointF{20, 119}));
  // The far corner is an integer sum, not a wrapped 32-bit one.
  const auto wide = RectI{2147483000, 0, 4000, 1}.transformed_corners(AffineF32{});
  // 2147483000 + 4000 exceeds the largest signed 32-bit value, 2147483647, and would turn negative
  // if it wrapped.
  EXPECT_EQ(wide[1].x, 2147487000.0f);
}

// An empty expectation means that the quad is usable.
struct QuadCase {
  const char* name;
  Quad quad;
  std::optional<QuadProblem> expected;
};

// Makes a failing case show its name in the test output.
void PrintTo(const QuadCase& c, std::ostream* os) { *os << c.name; }

class ClassifyQuad : public testing::TestWithParam<QuadCase> {};

// A quad can have several faults, so the order of the checks matters: a non-finite corner outranks
// a zero edge that comes earlier in the quad.
TEST_P(ClassifyQuad, FindsTheFirstProblem) { EXPECT_EQ(classify_quad(GetParam().quad), GetParam().expected); }

// p1 of a kite pulled towards the line through p0 and p2 until its interior angle is 179 degrees.
const float kite_depth = static_cast<float>(50 * std::tan(0.5 * std::numbers::pi / 180));

// Either winding is accepted. A bow tie or a dart turns both ways and is not convex, while a
// corner that is nearly straight counts as degenerate. The depth is 50 · tan(0.5°) ≈ 0.436, so
// five times that, about 2.18, opens the corner to roughly 175 degrees, which still passes. Any
// limit on the angle therefore has to lie between 175 and 179 degrees.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyQuad,
    testing::Values(
        QuadCase{"square", corners_of(0, 0, 10, 10), std::nullopt},
        QuadCase{"counter-clockwise square", {PointF{0, 0}, {0, 10}, {10, 10}, {10, 0}}, std::nullopt},
        QuadCase{"perspective", {PointF{10, 10}, {90, 20}, {80, 70}, {5, 95}}, std::nullopt},
        QuadCase{"bow tie", {PointF{0, 0}, {10, 10}, {10, 0}, {0, 10}}, QuadProblem::NotConvex},
        QuadCase{"dart", {PointF{0, 0}, {10, 0}, {3, 3}, {0, 10}}, QuadProblem::NotConvex},
        QuadCase{"two equal corners", {PointF{0, 0}, {10, 0}, {10, 0}, {0, 10}}, QuadProblem::Degenerate},
        // The zero edge is met before the mixed turning.
        QuadCase{"equal corners in a bow tie", {PointF{0, 0}, {0, 0}, {10, 0}, {0, 10}}, QuadProblem::Degenerate},
        QuadCase{"collinear corner", {PointF{0, 0}, {5, 0}, {10, 0}, {0, 10}}, QuadProblem::Degenerate},
        QuadCase{"179 degrees", {PointF{0, 0}, {50, -kite_depth}, {100, 0}, {50, 100}}, QuadProblem::Degenerate},
        QuadCase{"175 degrees", {PointF{0, 0}, {50, -5 * kite_depth}, {100, 0}, {50, 100}}, std::nullopt},
        QuadCase{"sliver", {PointF{0, 0}, {0.01f, 0}, {0.01f, 0.01f}, {0, 0.01f}}, QuadProblem::Degenerate},
        QuadCase{"NaN", {PointF{0, 0}, {10, 0}, {10, std::nanf("")}, {0, 10}}, QuadProblem::NonFinite},
        QuadCase{"infinity after a zero edge",
                 {PointF{0, 0}, {0, 0}, {10, 10}, {0, std::numeric_limits<float>::infinity()}},
                 QuadProblem::NonFinite}));

}  // namespace
}  // namespace kyr_core
