/*
 * Checks a natural cubic spline and the 257-sample curve table that maps the unit range to itself.
 * Knots go into a Spline, which sorts them, drops repeated x values and holds the second
 * derivatives that eval works from. curve_lut takes float points, cleans them into the unit square
 * and returns both the points it kept and samples taken at i / 256. curve_lut_sample then reads
 * such a table at any position. Much of the coverage is for awkward input: no points, repeated x,
 * NaN, infinities and overshoot.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kyr_core/debug_print.hpp"
#include "kyr_core/spline.hpp"

namespace kyr_core {
namespace {

constexpr double nan_d = std::numeric_limits<double>::quiet_NaN();
constexpr float curve_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float curve_inf = std::numeric_limits<float>::infinity();

TEST(Spline, EmptyIsIdentityAndOneKnotIsConstant) {
  // Without knots, eval hands its argument back unchanged. With one knot the answer is that knot's
  // y at any distance, and y2 still has one entry per knot.
  const Spline none;
  EXPECT_EQ(none.eval(0.3), 0.3);
  EXPECT_EQ(none.eval(-7), -7);
  EXPECT_TRUE(Spline(std::vector<PointD>{}).xs().empty());
  const std::vector<PointD> one{{0.5, 0.25}};
  const Spline s(one);
  EXPECT_EQ(s.eval(-10), 0.25);
  EXPECT_EQ(s.eval(10), 0.25);
  EXPECT_THAT(s.y2(), testing::ElementsAre(0.0));
}

TEST(Spline, NaturalSplineThroughThreePointsExtrapolatesItsLastPiece) {
  const std::vector<PointD> points{{2, 0}, {0, 0}, {1, 1}};  // unsorted on purpose
  const Spline s(points);
  EXPECT_THAT(s.xs(), testing::ElementsAre(0.0, 1.0, 2.0));
  EXPECT_THAT(s.ys(), testing::ElementsAre(0.0, 1.0, 0.0));
  // The end values are zero by the natural boundary condition. In the middle, (1 + 1) / 3 · y2
  // must equal the change of slope, −1 − 1 = −2, which gives −3.
  EXPECT_THAT(s.y2(), testing::ElementsAre(0.0, -3.0, 0.0));
  EXPECT_EQ(s.eval(0), 0.0);
  EXPECT_EQ(s.eval(1), 1.0);
  EXPECT_EQ(s.eval(2), 0.0);
  // Halfway along the first piece the line gives 0.5, and the cubic term adds (0.125 − 0.5) · −3 /
  // 6 = 0.1875. At x = 3 the last piece has weights −1 and 2; the cubic term at its inner knot
  // vanishes, leaving −1 · 1.
  EXPECT_DOUBLE_EQ(s.eval(0.5), 0.6875);
  EXPECT_DOUBLE_EQ(s.eval(3), -1.0);   // the last piece continued, not clamped to 0
  EXPECT_DOUBLE_EQ(s.eval(-1), -1.0);  // and the first
}

TEST(Spline, KeepsTheFirstOfEqualXInStableTotalOrder) {
  // −0 sorts before +0 and then equals it, so (−0, 7) stays although it came second.
  const std::vector<PointD> points{{1, 1}, {0.0, 5}, {-0.0, 7}, {1, 9}, {0.5, 2}};
  // Sorted, the x values are −0, +0, 0.5, 1, 1. The later one of each equal pair goes, so (0, 5)
  // and (1, 9) disappear.
  const Spline s(points);
  ASSERT_EQ(s.xs().size(), 3u);
  // An ordinary comparison cannot tell −0 from +0, so the sign bit is what shows which knot
  // survived.
  EXPECT_TRUE(std::signbit(s.xs()[0]));
  EXPECT_THAT(s.ys(), testing::ElementsAre(7.0, 2.0, 1.0));
}

TEST(Spline, NonFiniteKnotsNeverHang) {
  const std::vector<PointD> points{{nan_d, 0}, {0, nan_d}, {1, 1}, {-nan_d, 3}, {2, 0}, {nan_d, 1}};
  const Spline s(points);
  EXPECT_EQ(s.xs().size(), 6u);  // NaN never equals anything, so nothing is dropped
  // The values are thrown away because NaN knots leave no meaningful answer to compare with.
  // Returning from the knot search is what counts.
  for (double x : {nan_d, -1.0, 0.5, 1.5, 10.0}) (void)s.eval(x);
  const std::vector<PointD> infinite{
      {-std::numeric_limits<double>::infinity(), 0}, {0, 0}, {1, 1}, {std::numeric_limits<double>::infinity(), 0}};
  (void)Spline(infinite).eval(0.5);
  const std::vector<PointD> plain{{0, 0}, {1, 1}};
  // With good knots, a NaN position has to come out as NaN and not as some knot's value.
  EXPECT_TRUE(std::isnan(Spline(plain).eval(nan_d)));
}

void ExpectIdentity(const CurveTable& table) {
  EXPECT_THAT(table.points, testing::ElementsAre(PointF{0, 0}, PointF{1, 1}));
  // Division by 256 is exact in float for these small integers, so exact equality is fair here.
  for (std::size_t i = 0; i < curve_table_size; ++i) ASSERT_EQ(table.samples[i], static_cast<float>(i) / 256) << i;
}

TEST(CurveLut, TooFewDistinctPointsGiveTheIdentity) {
  ExpectIdentity(curve_lut({}));
  const std::vector<PointF> one{{0.3f, 0.9f}};
  ExpectIdentity(curve_lut(one));
  const std::vector<PointF> same_x{{0.4f, 0.1f}, {0.4f, 0.8f}};
  ExpectIdentity(curve_lut(same_x));
  const std::vector<PointF> identity{{0, 0}, {1, 1}};
  ExpectIdentity(curve_lut(identity));
  // Points with a NaN coordinate are left out; what is left is too few.
  const std::vector<PointF> nans{{curve_nan, 0.5f}, {0.5f, curve_nan}, {0.2f, 0.7f}};
  ExpectIdentity(curve_lut(nans));
}

TEST(CurveLut, IsFlatOutsideItsPointsAndStraightBetweenTwo) {
  const std::vector<PointF> points{{0.75f, 0.5f}, {0.25f, 0.5f}};
  const CurveTable table = curve_lut(points);
  // The points come back sorted by x even though they were given in the opposite order.
  EXPECT_THAT(table.points, testing::ElementsAre(PointF{0.25f, 0.5f}, PointF{0.75f, 0.5f}));
  for (float v : table.samples) ASSERT_FLOAT_EQ(v, 0.5f);

  const std::vector<PointF> ramp{{0.25f, 0.0f}, {0.75f, 1.0f}};
  const CurveTable r = curve_lut(ramp);
  // Sample i stands for x = i / 256, so the two points sit at indices 64 and 192. Index 128 is
  // halfway between them, and indices 0 and 256 take the nearest point's y.
  EXPECT_EQ(r.samples[0], 0.0f);
  EXPECT_EQ(r.samples[64], 0.0f);
  EXPECT_FLOAT_EQ(r.samples[128], 0.5f);
  EXPECT_EQ(r.samples[192], 1.0f);
  EXPECT_EQ(r.samples[256], 1.0f);
}

TEST(CurveLut, CleansItsPoints) {
  // Clamped before sorting: (−1, 2) becomes (0, 1); infinities clamp too.
  const std::vector<PointF> outside{{1.5f, -curve_inf}, {-1, 2}};
  // The point (1.5, −∞) clamps to (1, 0) and sorts after (0, 1).
  EXPECT_THAT(curve_lut(outside).points, testing::ElementsAre(PointF{0, 1}, PointF{1, 0}));
  // The stable sort keeps (0.5, 0.2) ahead of (0.5, 0.9), which is dropped.
  const std::vector<PointF> repeated{{0.5f, 0.2f}, {0.5f, 0.9f}, {1, 1}};
  EXPECT_THAT(curve_lut(repeated).points, testing::ElementsAre(PointF{0.5f, 0.2f}, PointF{1, 1}));
  // A NaN point among good ones is simply absent.
  const std::vector<PointF> with_nan{{0.25f, 0.5f}, {curve_nan, curve_nan}, {0.75f, 0.5f}};
  const std::vector<PointF> without{{0.25f, 0.5f}, {0.75f, 0.5f}};
  EXPECT_EQ(curve_lut(with_nan).points, curve_lut(without).points);
  EXPECT_EQ(curve_lut(with_nan).samples, curve_lut(without).samples);
}

TEST(CurveLut, ClipsOvershootToTheUnitRange) {
  const std::vector<PointF> points{{0, 0}, {0.4f, 1}, {0.6f, 1}, {1, 0}};
  const std::vector<PointD> knots{{0, 0}, {0.4, 1}, {0.6, 1}, {1, 0}};
  // This guards the premise: at 0.5 the raw spline reaches about 1.05. If it stayed within 1, the
  // checks below would pass without any clipping.
  ASSERT_GT(Spline(knots).eval(0.5), 1.0);  // the spline itself overshoots here
  const CurveTable table = curve_lut(points);
  for (float v : table.samples) {
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
  }
  EXPECT_EQ(table.samples[128], 1.0f);
}

TEST(CurveLutSample, ClampsAndInterpolates) {
  std::array<float, curve_table_size> samples{};
  // Squares make the step between neighbours differ from cell to cell, so reading the wrong cell
  // or using the wrong weight changes the result.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i * i);
  EXPECT_EQ(curve_lut_sample(samples, 1.0f), samples[256]);
  EXPECT_EQ(curve_lut_sample(samples, 0.5f), samples[128]);
  EXPECT_EQ(curve_lut_sample(samples, -3.0f), samples[0]);
  EXPECT_EQ(curve_lut_sample(samples, 7.0f), samples[256]);
  EXPECT_EQ(curve_lut_sample(samples, curve_inf), samples[256]);
  EXPECT_EQ(curve_lut_sample(samples, curve_nan), samples[0]);
  // Position 10.5 lies midway between samples 100 and 121, giving 110.5. The next check lands a
  // quarter of the way into the last cell, whose upper neighbour is index 256.
  EXPECT_FLOAT_EQ(curve_lut_sample(samples, 10.5f / 256), (100.0f + 121.0f) / 2);
  EXPECT_FLOAT_EQ(curve_lut_sample(samples, 255.25f / 256), 255.0f * 255 + 0.25f * (256 * 256 - 255 * 255));

  const CurveTable identity = curve_lut({});
  // 0.3 · 256 = 76.8 is no sample position, so the result has to come from blending samples 76 and
  // 77.
  EXPECT_FLOAT_EQ(curve_lut_sample(identity.samples, 0.3f), 0.3f);
}

TEST(CurveLutSample, ShortTableIsAProgrammingError) {
  // One element short of 257, the smallest shortfall possible.
  const std::vector<float> short_table(256, 0.0f);
  EXPECT_DEATH((void)curve_lut_sample(short_table, 0.5f), "curve table needs 257 samples");
}

}  // namespace
}  // namespace kyr_core
