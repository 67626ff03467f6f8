/*
 * Tests the geometry behind smoothed strokes, along with the zoom steps. Curve controls are
 * checked first alone, then as the cubics that smooth_path strings together, and flatten_cubic is
 * checked for how many points it appends and where it ends. Degenerate input runs through all of
 * it: coincident points, lists that are too short, NaN and infinity. The path builders answer bad
 * lists with an empty optional, whereas flatten_cubic still appends points and finishes on the end
 * point.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kyr_core/debug_print.hpp"
#include "kyr_core/smoothing.hpp"
#include "kyr_core/zoom.hpp"

namespace kyr_core {
namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

// The tolerance applies to each axis separately, not to the distance. A NaN coordinate fails the
// match, since comparing it gives false.
MATCHER_P2(NearPoint, expected, tolerance, "") {
  return std::abs(arg.x - expected.x) <= tolerance && std::abs(arg.y - expected.y) <= tolerance;
}

bool finite(PointF p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The tangent at both ends is the chord itself, and a control lies a third of a tangent away from
// its end point.
TEST(CatmullRom, EvenlySpacedCollinearPointsGiveControlsAtThirds) {
  const CubicControls c = catmull_rom_controls({-1, 0}, {0, 0}, {1, 0}, {2, 0});
  EXPECT_THAT(c.c1, NearPoint(PointF{1.0f / 3, 0}, 1e-6f));
  EXPECT_THAT(c.c2, NearPoint(PointF{2.0f / 3, 0}, 1e-6f));
}

TEST(CatmullRom, BendsTowardsTheNeighbours) {
  // The side of a unit square: both tangents lean half a unit outwards.
  const CubicControls c = catmull_rom_controls({0, 0}, {1, 0}, {1, 1}, {0, 1});
  // The tangent at (1, 0) is half the way from (0, 0) to (1, 1), so (0.5, 0.5); a third of it
  // added to the point gives (7/6, 1/6). The second control mirrors this, subtracting a third of
  // (-0.5, 0.5) from (1, 1).
  EXPECT_THAT(c.c1, NearPoint(PointF{7.0f / 6, 1.0f / 6}, 1e-6f));
  EXPECT_THAT(c.c2, NearPoint(PointF{7.0f / 6, 5.0f / 6}, 1e-6f));
}

TEST(CatmullRom, CoincidentPointsAreNotDividedBy) {
  // A zero-length segment takes its end points as controls.
  EXPECT_EQ(catmull_rom_controls({0, 0}, {3, 4}, {3, 4}, {9, 9}), (CubicControls{{3, 4}, {3, 4}}));
  // A neighbour on top of an end point: that tangent is the chord.
  const CubicControls c = catmull_rom_controls({0, 0}, {0, 0}, {3, 0}, {3, 0});
  // Both neighbours coincide with the end points, so both tangents are the chord (3, 0), and a
  // third of it puts the controls at 1 and 2.
  EXPECT_THAT(c.c1, NearPoint(PointF{1, 0}, 1e-6f));
  EXPECT_THAT(c.c2, NearPoint(PointF{2, 0}, 1e-6f));
}

// With no neighbour to bend towards, the path uses a Line verb, not a flat cubic.
TEST(SmoothPath, TwoPointsMakeAStraightLine) {
  const std::vector<PointF> points{{1, 2}, {5, 7}};
  const auto path = smooth_path(points);
  ASSERT_TRUE(path.has_value());
  EXPECT_THAT(path->verbs(), testing::ElementsAre(PathVerb::Move, PathVerb::Line));
  EXPECT_THAT(path->points(), testing::ElementsAre(PointF{1, 2}, PointF{5, 7}));
}

TEST(SmoothPath, CollinearEvenlySpacedPointsStayOnTheirLine) {
  const std::vector<PointF> points{{0, 3}, {2, 3}, {4, 3}};
  const auto path = smooth_path(points);
  ASSERT_TRUE(path.has_value());
  EXPECT_THAT(path->verbs(), testing::ElementsAre(PathVerb::Move, PathVerb::Cubic, PathVerb::Cubic));
  const auto p = path->points();
  // One point for the Move and three for each Cubic: 1 + 2 · 3 = 7.
  ASSERT_EQ(p.size(), 7u);
  // The end points have no outer neighbour, yet their controls still lie a third of the chord of 2
  // away, so x advances by 2/3 throughout.
  const float xs[] = {0, 2.0f / 3, 4.0f / 3, 2, 8.0f / 3, 10.0f / 3, 4};
  for (std::size_t i = 0; i < p.size(); ++i) EXPECT_THAT(p[i], NearPoint(PointF{xs[i], 3}, 1e-5f)) << i;
}

TEST(SmoothPath, RepeatedPointsMakeADegenerateSegment) {
  const std::vector<PointF> points{{0, 0}, {5, 5}, {5, 5}, {10, 0}};
  const auto path = smooth_path(points);
  ASSERT_TRUE(path.has_value());
  const auto p = path->points();
  // Three cubics after the Move give 1 + 3 · 3 = 10 points, which puts the second segment at
  // indices 4 to 6.
  ASSERT_EQ(p.size(), 10u);
  for (PointF q : p) EXPECT_TRUE(finite(q));
  // Segment 2 runs from p1 to p2 with both controls on its end points.
  EXPECT_THAT(std::vector<PointF>(p.begin() + 4, p.begin() + 7), testing::Each(PointF{5, 5}));
}

TEST(SmoothPath, GivesNothingForTooFewOrNonFinitePoints) {
  EXPECT_FALSE(smooth_path({}).has_value());
  const std::vector<PointF> one{{1, 1}};
  EXPECT_FALSE(smooth_path(one).has_value());
  // A single non-finite coordinate refuses the whole list, whether it is in the last point or an
  // inner one; the finite points before it are not returned as a shorter path.
  const std::vector<std::vector<PointF>> bad{
      {{0, 0}, {nan_f, 1}}, {{0, 0}, {1, 1}, {nan_f, nan_f}, {3, 0}}, {{0, 0}, {inf_f, 0}, {2, 2}}};
  for (const auto& points : bad) EXPECT_FALSE(smooth_path(points).has_value());
}

TEST(FlattenCubic, StraightEvenCubicIsOneStep) {
  std::vector<PointF> out{{-5, -5}};  // existing points are kept
  // Both second differences are zero, but one step is the minimum. The start point is not
  // appended, so a caller chaining curves gets no duplicates at the joins.
  flatten_cubic({0, 0}, {1, 1}, {2, 2}, {3, 3}, out);
  EXPECT_THAT(out, testing::ElementsAre(PointF{-5, -5}, PointF{3, 3}));
}

TEST(FlattenCubic, StepCountFollowsTheCurvature) {
  // Second differences of length 2: ⌈√(2 · 7.5)⌉ = 4 steps.
  std::vector<PointF> out;
  flatten_cubic({0, 0}, {1, 2}, {2, 2}, {3, 0}, out);
  ASSERT_EQ(out.size(), 4u);
  // The four steps end at t = 1/4, 2/4, 3/4 and 1, so index 1 is the midpoint: x is (0 + 3 · 1 + 3
  // · 2 + 3) / 8 = 1.5.
  EXPECT_THAT(out[1], NearPoint(PointF{1.5f, 1.5f}, 1e-6f));  // B(1/2)
  EXPECT_EQ(out.back(), (PointF{3, 0}));

  out.clear();
  // The second differences are about 3041 and 3162 long, which would ask for more than 150 steps;
  // the count is capped at 64.
  flatten_cubic({0, 0}, {1000, 0}, {-1000, 500}, {0, 0}, out);
  EXPECT_EQ(out.size(), 64u);
  EXPECT_EQ(out.back(), (PointF{0, 0}));
}

// Evaluating the polynomial at t = 1 would multiply a NaN or infinite control by zero and give
// NaN, so the last point has to come from the end point itself.
TEST(FlattenCubic, NonFiniteControlsStillEndOnTheEndPoint) {
  std::vector<PointF> out;
  flatten_cubic({0, 0}, {nan_f, nan_f}, {nan_f, 1}, {4, 4}, out);  // both differences NaN: one step
  EXPECT_THAT(out, testing::ElementsAre(PointF{4, 4}));
  out.clear();
  flatten_cubic({0, 0}, {inf_f, 0}, {1, 1}, {4, 4}, out);  // infinite curvature: the most steps
  EXPECT_EQ(out.size(), 64u);
  EXPECT_EQ(out.back(), (PointF{4, 4}));
  out.clear();
  flatten_cubic({0, 0}, {nan_f, 0}, {2, 0}, {3, 0}, out);  // one NaN difference is ignored
  EXPECT_EQ(out.size(), 1u);
}

TEST(PolylinePath, BuildsMovesLinesAndClose) {
  EXPECT_FALSE(polyline_path({}, false).has_value());

  const std::vector<PointF> dot{{3, 4}};
  const auto d = polyline_path(dot, false);
  ASSERT_TRUE(d.has_value());
  EXPECT_THAT(d->verbs(), testing::ElementsAre(PathVerb::Move, PathVerb::Line));
  EXPECT_THAT(d->points(), testing::ElementsAre(PointF{3, 4}, PointF{3.01f, 4}));

  const std::vector<PointF> two{{0, 0}, {2, 1}};
  // Close adds a verb but no point, so the verbs outnumber the points by one here.
  const auto closed = polyline_path(two, true);
  ASSERT_TRUE(closed.has_value());
  EXPECT_THAT(closed->verbs(), testing::ElementsAre(PathVerb::Move, PathVerb::Line, PathVerb::Close));
  EXPECT_THAT(closed->points(), testing::ElementsAre(PointF{0, 0}, PointF{2, 1}));

  const std::vector<PointF> three{{0, 0}, {2, 1}, {0, 4}};
  EXPECT_THAT(polyline_path(three, false)->verbs(),
              testing::ElementsAre(PathVerb::Move, PathVerb::Line, PathVerb::Line));

  // Closing the path makes no difference to the refusal of non-finite points.
  const std::vector<PointF> bad{{0, 0}, {nan_f, 1}};
  EXPECT_FALSE(polyline_path(bad, true).has_value());
}

TEST(SegmentIter, PolylineYieldsConsecutivePairs) {
  const PointF a{0, 0}, b{1, 0}, c{1, 1};
  SegmentIter it = SegmentIter::polyline({a, b, c});
  EXPECT_EQ(it.remaining(), 2u);
  EXPECT_EQ(it.next(), (Segment{a, b}));
  EXPECT_EQ(it.remaining(), 1u);
  EXPECT_EQ(it.next(), (Segment{b, c}));
  EXPECT_EQ(it.remaining(), 0u);
  // Asking again after the end is allowed: it keeps giving nullopt, and the unsigned count stays
  // at 0 instead of wrapping.
  EXPECT_EQ(it.next(), std::nullopt);
  EXPECT_EQ(it.remaining(), 0u);

  // Segments number one less than the points, so an empty list needs care: 0 - 1 in unsigned
  // arithmetic would be a huge count.
  for (std::vector<PointF> few : {std::vector<PointF>{}, std::vector<PointF>{a}}) {
    SegmentIter empty = SegmentIter::polyline(few);
    EXPECT_EQ(empty.remaining(), 0u);
    EXPECT_EQ(empty.next(), std::nullopt);
  }
}

TEST(SegmentIter, SingleSegmentOnce) {
  SegmentIter it = SegmentIter::single({1, 2}, {3, 4});
  EXPECT_EQ(it.remaining(), 1u);
  EXPECT_EQ(it.next(), (Segment{{1, 2}, {3, 4}}));
  EXPECT_EQ(it.remaining(), 0u);
  EXPECT_EQ(it.next(), std::nullopt);
}

TEST(SegmentIter, SkipsAhead) {
  SegmentIter it = SegmentIter::polyline({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}});
  // Five points make four segments; skipping two leaves two, starting at (2, 0).
  it.skip(2);
  EXPECT_EQ(it.remaining(), 2u);
  EXPECT_EQ(it.next(), (Segment{{2, 0}, {3, 0}}));
  // One segment is left at this point. Skipping more than remain stops at the end.
  it.skip(10);
  EXPECT_EQ(it.remaining(), 0u);
  EXPECT_EQ(it.next(), std::nullopt);
  // Skipping uses up the lone segment just as next would.
  SegmentIter single = SegmentIter::single({0, 0}, {1, 1});
  single.skip(1);
  EXPECT_EQ(single.next(), std::nullopt);
}

TEST(Zoom, PresetsAreTheTwentyFiveIncreasingSteps) {
  EXPECT_THAT(zoom_presets,
              testing::ElementsAre(0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.08f, 0.12f, 0.16f, 0.25f, 0.33f, 0.5f,
                                   0.66f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 12.0f, 16.0f, 24.0f, 32.0f));
  // Stepping walks through every preset in order and stops at both ends.
  float z = zoom_presets.front();
  // The assignment inside the assertion carries each result into the next step. Exact comparison
  // works because a step returns the preset itself, not a scaled value.
  for (std::size_t i = 1; i < zoom_presets.size(); ++i) ASSERT_EQ(z = zoom_in_step(z), zoom_presets[i]);
  EXPECT_EQ(zoom_in_step(z), 32.0f);
  // The decrement happens in the condition, so the body starts at the last but one preset and
  // still reaches index 0 without the unsigned index wrapping inside it.
  for (std::size_t i = zoom_presets.size() - 1; i-- > 0;) ASSERT_EQ(z = zoom_out_step(z), zoom_presets[i]);
  EXPECT_EQ(zoom_out_step(z), 0.01f);
}

// A starting zoom with the results expected from one step in and one step out.
struct ZoomCase {
  float zoom;
  float in, out;
};

void PrintTo(const ZoomCase& c, std::ostream* os) { *os << c.zoom; }

class ZoomStep : public testing::TestWithParam<ZoomCase> {};

// Both steps start from the same zoom, so neither result depends on the other.
TEST_P(ZoomStep, GoesToTheNextPreset) {
  const ZoomCase c = GetParam();
  EXPECT_EQ(zoom_in_step(c.zoom), c.in);
  EXPECT_EQ(zoom_out_step(c.zoom), c.out);
}

// A zoom a hair below 1 counts as being on that preset, so zooming in gives 2, not 1; 0.7 lies
// between presets and goes to 1 or 0.66. Values beyond either end come back to the nearest limit
// in both directions. NaN compares false with every preset and lands on the limit of the direction
// asked for.
INSTANTIATE_TEST_SUITE_P(Cases, ZoomStep,
                         testing::Values(ZoomCase{1, 2, 0.66f}, ZoomCase{0.9999999f, 2, 0.66f},
                                         ZoomCase{0.7f, 1, 0.66f}, ZoomCase{32, 32, 24}, ZoomCase{100, 32, 32},
                                         ZoomCase{50, 32, 32}, ZoomCase{0.01f, 0.02f, 0.01f},
                                         ZoomCase{0.0001f, 0.01f, 0.01f}, ZoomCase{0, 0.01f, 0.01f},
                                         ZoomCase{-3, 0.01f, 0.01f}, ZoomCase{inf_f, 32, 32},
                                         ZoomCase{nan_f, 32, 0.01f}));

}  // namespace
}  // namespace kyr_core
