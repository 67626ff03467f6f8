/*
 * Tests of the warp from homography to plan to sampled pixel, and of the mask warp that takes a
 * homography directly. The plan tests build a map from source to destination, ask `warp_plan` for
 * a plan over a source rectangle, and compare sampled pixels with source pixels or hand-computed
 * values. A plan is optional and has to be checked before it is used. Pixel (x, y) has its centre
 * at (x + 0.5, y + 0.5), which is what the expected numbers rest on. Random content comes from
 * fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "kyr_core/debug_print.hpp"
#include "kyr_core/mask.hpp"
#include "kyr_core/warp.hpp"

namespace kyr_core {
namespace {

constexpr double nan_entry = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_entry = std::numeric_limits<double>::infinity();

// The nine entries are row by row: dx is entry 2 and dy entry 5, and the last row 0, 0, 1 keeps w
// at 1.
Homography translate(double dx, double dy) { return Homography{{1, 0, dx, 0, 1, dy, 0, 0, 1}}; }
Homography scale(double s) { return Homography{{s, 0, 0, 0, s, 0, 0, 0, 1}}; }

// Noise makes neighbouring pixels differ, so a sample that is off by one pixel shows up in a
// comparison.
Surface noise_surface(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Surface s(w, h);
  for (ColorBgra& p : s.pixels_mut()) p = ColorBgra::from_u32(rng());
  return s;
}

// Every pixel of the destination bounds, the way a transform tool runs a warp.
Surface warp_all(const WarpPlan& plan, const Surface& src) {
  // Pixel (0, 0) of the result is the corner of `dest_bounds`, not the canvas origin, so callers
  // that compare with the source must allow for that offset.
  Surface out(plan.dest_bounds.width, plan.dest_bounds.height);
  for (std::uint32_t y = 0; y < out.height(); ++y)
    for (std::uint32_t x = 0; x < out.width(); ++x)
      out.row_mut(y)[x] = sample_perspective(plan, src, plan.dest_bounds.x + static_cast<std::int32_t>(x),
                                             plan.dest_bounds.y + static_cast<std::int32_t>(y));
  return out;
}

// The row sampler shares the footprint of affine plans; it must give the
// per-pixel sampler's bytes for magnified, minified, turned and perspective maps.
TEST(SamplePerspectiveRow, EqualsThePerPixelSampler) {
  const Surface src = noise_surface(37, 29, 5);
  // Cosine and sine of 30 degrees, so the first two maps turn as well as scale, by 1.7 and by 0.2.
  const double c = 0.8660254037844386, s = 0.5;
  const Homography maps[] = {
      Homography{{c * 1.7, -s * 1.7, 12.25, s * 1.7, c * 1.7, -3.5, 0, 0, 1}},
      Homography{{c * 0.2, -s * 0.2, 4, s * 0.2, c * 0.2, 2, 0, 0, 1}},
      Homography{{0.35, 0.02, 3, -0.04, 0.3, 1, 0.002, -0.003, 1}},
      translate(3, 4),
  };
  for (const Homography& map : maps) {
    for (const bool bilinear : {true, false}) {
      // The source rectangle has the surface's size but starts at (2, 3), so a sampler that
      // ignored the source offset would read the wrong pixels.
      const std::optional<WarpPlan> plan = map.warp_plan({2, 3, 37, 29}, bilinear);
      ASSERT_TRUE(plan);
      const Surface expected = warp_all(*plan, src);
      // The buffer is reused for all rows of the plan. A pixel the row sampler failed to write
      // would keep the previous row's colour and fail the comparison.
      std::vector<ColorBgra> row(plan->dest_bounds.width);
      for (std::uint32_t y = 0; y < expected.height(); ++y) {
        sample_perspective_row(*plan, src, plan->dest_bounds.x, plan->dest_bounds.y + static_cast<std::int32_t>(y),
                               row);
        for (std::uint32_t x = 0; x < expected.width(); ++x) ASSERT_EQ(row[x], expected.at(x, y)) << x << ", " << y;
      }
    }
  }
}

TEST(WarpPlan, IsNoneWhenTheWarpCannotBeSampled) {
  EXPECT_FALSE(Homography{}.warp_plan({0, 0, 0, 10}, true).has_value());
  // w at the source centre (5, 5) is 0.
  EXPECT_FALSE((Homography{{1, 0, 0, 0, 1, 0, 0.2, 0, -1}}.warp_plan({0, 0, 10, 10}, true).has_value()));
  // Singular relative to its scale (w at the centre is still positive).
  EXPECT_FALSE((Homography{{1e-5, 0, 0, 0, 1e-5, 0, 0, 0, 1e-5}}.warp_plan({0, 0, 10, 10}, true).has_value()));
  for (double bad : {nan_entry, inf_entry}) {
    for (int k = 0; k < 9; ++k) {
      // Starts as the identity, which does have a plan, so the one bad entry is the sole reason
      // for refusal.
      Homography h;
      h.m[k] = bad;
      EXPECT_FALSE(h.warp_plan({0, 0, 10, 10}, true).has_value()) << "entry " << k;
    }
  }
}

TEST(WarpPlan, IdentityCopiesPixelsExactly) {
  const Surface src = noise_surface(10, 10, 1);
  const std::optional<WarpPlan> plan = Homography{}.warp_plan({0, 0, 10, 10}, true);
  ASSERT_TRUE(plan.has_value());
  EXPECT_FALSE(plan->supersample);
  EXPECT_EQ(plan->inverse, Homography{});
  // The 10 × 10 source grows by two pixels on each side: from −2, with a size of 10 + 4 = 14.
  EXPECT_EQ(plan->dest_bounds, (RectI{-2, -2, 14, 14}));
  const Surface out = warp_all(*plan, src);
  for (std::uint32_t y = 0; y < 14; ++y)
    for (std::uint32_t x = 0; x < 14; ++x) {
      // Output pixel 2 is destination pixel 0, because the bounds begin at −2; the two-pixel
      // border around the copy has to be transparent.
      const bool inside = x >= 2 && x < 12 && y >= 2 && y < 12;
      ASSERT_EQ(out.at(x, y), inside ? src.at(x - 2, y - 2) : transparent) << x << ", " << y;
    }
}

TEST(WarpPlan, SourceOffsetPlacesTheSurface) {
  // The surface's origin sits at the source corner (20, 30); a whole-pixel shift moves it by (5, −3).
  const Surface src = noise_surface(4, 3, 2);
  const std::optional<WarpPlan> plan = translate(5, -3).warp_plan({20, 30, 4, 3}, true);
  ASSERT_TRUE(plan.has_value());
  EXPECT_FALSE(plan->supersample);
  for (std::int32_t y = 0; y < 3; ++y)
    for (std::int32_t x = 0; x < 4; ++x) EXPECT_EQ(sample_perspective(*plan, src, 25 + x, 27 + y), src.at(x, y));
  // The surface now starts at x = 20 + 5 = 25, so 24 is the first column to its left.
  EXPECT_EQ(sample_perspective(*plan, src, 24, 27), transparent);
}

TEST(WarpPlan, QuarterTurnIsAnExactPixelMap) {
  // (x, y) → (3 − y, x) turns a 5 × 3 source into a 3 × 5 one.
  const Surface src = noise_surface(5, 3, 3);
  const std::optional<WarpPlan> plan = Homography{{0, -1, 3, 1, 0, 0, 0, 0, 1}}.warp_plan({0, 0, 5, 3}, true);
  ASSERT_TRUE(plan.has_value());
  EXPECT_FALSE(plan->supersample);
  // Going back, the centre (x + 0.5, y + 0.5) comes from (y + 0.5, 2.5 − x), which is the centre
  // of source pixel (y, 2 − x). That is why the index is 2 − x although the map says 3 − y.
  for (std::int32_t y = 0; y < 5; ++y)
    for (std::int32_t x = 0; x < 3; ++x) EXPECT_EQ(sample_perspective(*plan, src, x, y), src.at(y, 2 - x));
}

TEST(WarpPlan, HalfPixelShiftAveragesOrCopies) {
  Surface src(2, 1);
  src.row_mut(0)[0] = {0, 0, 200, 255};
  src.row_mut(0)[1] = {100, 0, 0, 255};
  const Homography shift = translate(0.5, 0);
  const std::optional<WarpPlan> smooth = shift.warp_plan({0, 0, 2, 1}, true);
  const std::optional<WarpPlan> sharp = shift.warp_plan({0, 0, 2, 1}, false);
  ASSERT_TRUE(smooth && sharp);
  // A half-pixel shift is no exact pixel map, so the smooth plan sets the flag; the same shift
  // without bilinear sampling leaves it off.
  EXPECT_TRUE(smooth->supersample);
  EXPECT_FALSE(sharp->supersample);
  // Destination pixel 1 has its centre on the boundary between the two source pixels.
  EXPECT_EQ(sample_perspective(*smooth, src, 1, 0), (ColorBgra{50, 0, 100, 255}));
  // The centre 1.5 maps back to 1.0, exactly on the boundary, and the tie goes to the pixel on the
  // right.
  EXPECT_EQ(sample_perspective(*sharp, src, 1, 0), src.at(1, 0));
  // Half covered by the edge: colour kept, alpha halved.
  EXPECT_EQ(sample_perspective(*smooth, src, 0, 0), (ColorBgra{0, 0, 200, 128}));
}

// Opaque black, with white columns where x mod period ≥ first_white.
Surface striped(std::uint32_t w, std::uint32_t h, std::uint32_t period, std::uint32_t first_white) {
  Surface s = Surface::filled(w, h, {0, 0, 0, 255});
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      if (x % period >= first_white) s.row_mut(y)[x] = {255, 255, 255, 255};
  return s;
}

// One reduction by `factor` of a striped source, with the gray expected at destination pixel (1,
// 1).
struct MinifyCase {
  double factor;
  std::uint32_t period, first_white;
  std::uint8_t expected;
};

// GoogleTest finds this by its name and prints the scale instead of the raw bytes of the struct.
void PrintTo(const MinifyCase& c, std::ostream* os) { *os << "scale 1/" << c.factor; }

class Minify : public testing::TestWithParam<MinifyCase> {};

TEST_P(Minify, SupersamplesUpToFourByFour) {
  const MinifyCase c = GetParam();
  const Surface src = striped(200, 40, c.period, c.first_white);
  const std::optional<WarpPlan> plan = scale(1 / c.factor).warp_plan({0, 0, 200, 40}, true);
  ASSERT_TRUE(plan.has_value());
  // At factor 4, pixel 1 has its centre at 1.5 · 4 = 6 and covers source 4 to 8. With one white
  // column of four, 255 / 4 = 63.75 rounds to 64. The pixel is far enough inside the source that
  // no outside tap lowers the alpha.
  const ColorBgra out = sample_perspective(*plan, src, 1, 1);
  EXPECT_EQ(out, (ColorBgra{c.expected, c.expected, c.expected, 255}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Minify,
    testing::Values(
        // 4 × 4 samples land on the centres of pixels 4 … 7: one of four is white.
        MinifyCase{4, 4, 3, 64},
        // Still 4 per axis at scale 1/10: samples at 11.25, 13.75, 16.25 and 18.75, the last between 18 and 19.
        MinifyCase{10, 10, 8, 64},
        // One bilinear sample at 2.25, between the black pixels 1 and 2.
        MinifyCase{1.5, 4, 3, 0}));

TEST(SampleBilinear, PixelCentresAndEdges) {
  Surface s(3, 2);
  s.row_mut(1)[2] = {10, 20, 30, 128};
  // The result holds colour times alpha, not yet divided: 10 · 128 = 1280, 20 · 128 = 2560, 30 ·
  // 128 = 3840.
  EXPECT_EQ(sample_bilinear(s, 2.5f, 1.5f), (PremulSum{1280, 2560, 3840, 128}));
  // This is the centre of pixel (−1, −1), so the pixels inside the surface get no weight.
  EXPECT_EQ(sample_bilinear(s, -0.5f, -0.5f), PremulSum{});
  // Halfway past the right edge: half the pixel, the outside tap transparent.
  EXPECT_EQ(sample_bilinear(s, 3.0f, 1.5f), (PremulSum{640, 1280, 1920, 64}));
  // Besides NaN and infinity, ±1e30 fits no integer type, and converting such a float to an index
  // is undefined in C++. The result must be the empty sum on either axis.
  for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity(), -1e30f, 1e30f}) {
    EXPECT_EQ(sample_bilinear(s, bad, 1.5f), PremulSum{});
    EXPECT_EQ(sample_bilinear(s, 1.5f, bad), PremulSum{});
  }
  EXPECT_EQ(sample_bilinear(Surface(), 0.5f, 0.5f), PremulSum{});
}

TEST(SamplePerspective, TransparentSourceStaysTransparent) {
  // Colour bytes under zero alpha never leak into the result.
  const Surface src = Surface::filled(16, 16, {200, 100, 50, 0});
  // The entry 0.001 makes w change with x, so this goes through a real perspective division and
  // not just a rotation.
  const Homography rotate{{0.8, -0.6, 10, 0.6, 0.8, -3, 0.001, 0, 1}};
  const std::optional<WarpPlan> plan = rotate.warp_plan({0, 0, 16, 16}, true);
  ASSERT_TRUE(plan.has_value());
  const Surface out = warp_all(*plan, src);
  for (ColorBgra p : out.pixels()) ASSERT_EQ(p, transparent);
}

TEST(SamplePerspective, NonFiniteInverseGivesTransparentPixels) {
  const Surface src = noise_surface(8, 8, 4);
  for (bool supersample : {false, true}) {
    for (double bad : {nan_entry, inf_entry, -inf_entry, 1e300}) {
      for (int k = 0; k < 9; ++k) {
        // The plan is filled in by hand because `warp_plan` refuses a homography with NaN or
        // infinite entries.
        WarpPlan plan{.inverse = {}, .source = {0, 0, 8, 8}, .dest_bounds = {0, 0, 8, 8}, .supersample = supersample};
        plan.inverse.m[k] = bad;
        for (std::int32_t y : {0, 3, 7})
          for (std::int32_t x : {0, 5}) (void)sample_perspective(plan, src, x, y);  // must not crash
      }
    }
  }
  // The loop above checks just that sampling returns. Here a NaN in entry 0 spoils the source x of
  // the pixel, and the result is pinned to transparent.
  WarpPlan plan{.inverse = {}, .source = {0, 0, 8, 8}, .dest_bounds = {0, 0, 8, 8}, .supersample = true};
  plan.inverse.m[0] = nan_entry;
  EXPECT_EQ(sample_perspective(plan, src, 2, 2), transparent);
}

// Values run from 1 to 255, never 0, so the bounds of the mask are exactly `area`. The area must
// lie inside the mask, since its coordinates index the rows directly.
Mask random_mask(std::uint32_t w, std::uint32_t h, RectI area, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Mask m(w, h);
  for (std::int32_t y = area.y; y < area.bottom(); ++y)
    for (std::int32_t x = area.x; x < area.right(); ++x) m.row_mut(y)[x] = static_cast<std::uint8_t>(rng() % 255 + 1);
  return m;
}

TEST(MaskWarp, EmptyMaskStaysEmpty) {
  const Mask empty(20, 10);
  const Mask out = empty.warped(Homography{{0.9, 0.2, 3, -0.1, 1.1, 2, 0.001, 0, 1}});
  EXPECT_EQ(out, empty);
  EXPECT_EQ(out.bounds(), RectI{});
  // A mask of size 0 × 0 must also pass through.
  EXPECT_EQ(Mask().warped(Homography{}), Mask());
}

TEST(MaskWarp, WholePixelMapsMoveBytesExactly) {
  const Mask mask = random_mask(40, 30, {5, 6, 12, 9}, 5);
  const Mask shifted = mask.warped(translate(7, -4));
  EXPECT_EQ(shifted, mask.translated(7, -4));
  EXPECT_EQ(shifted.bounds(), (RectI{12, 2, 12, 9}));
  // Partly pushed off the mask: clipped, bounds tight.
  const Mask clipped = mask.warped(translate(-10, 0));
  EXPECT_EQ(clipped, mask.translated(-10, 0));
  // Columns 5 to 16 move to −5 to 6, and 0 to 6 remain, a width of 7.
  EXPECT_EQ(clipped.bounds(), (RectI{0, 6, 7, 9}));
  // A half turn about the mask centre (20, 15).
  const Mask turned = mask.warped(Homography{{-1, 0, 40, 0, -1, 30, 0, 0, 1}});
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) ASSERT_EQ(turned.at(x, y), mask.at(39 - x, 29 - y));
}

TEST(MaskWarp, ScalingSmoothsAndMovesTheBounds) {
  const Mask square = Mask::from_rect(64, 64, {8, 8, 8, 8});
  const Mask big = square.warped(scale(2));
  // The square 8 to 16 becomes 16 to 32, and smoothing adds a faint pixel on each side: 15 to 33,
  // a width of 18.
  EXPECT_EQ(big.bounds(), (RectI{15, 15, 18, 18}));
  EXPECT_EQ(big.at(24, 24), 255);
  EXPECT_EQ(big.at(16, 16), 143);  // bilinear at (8.25, 8.25): 0.75 · 0.75 · 255
  EXPECT_EQ(big.at(15, 15), 16);   // bilinear at (7.75, 7.75): 0.25 · 0.25 · 255
  const Mask small = square.warped(scale(0.25));
  // Here 8 to 16 shrinks to 2 to 4 on whole pixels, so the samples of an edge pixel stay inside
  // the square and no fringe appears.
  EXPECT_EQ(small.bounds(), (RectI{2, 2, 2, 2}));
  EXPECT_EQ(small.at(2, 2), 255);
}

// An unusable map is not reported as an error: the result keeps the mask's size and selects
// nothing.
TEST(MaskWarp, UnusableMapsGiveAnEmptyMask) {
  const Mask mask = Mask::from_rect(16, 16, {2, 2, 5, 5});
  for (double bad : {nan_entry, inf_entry}) {
    Homography h;
    h.m[2] = bad;
    EXPECT_EQ(mask.warped(h), Mask(16, 16));
  }
  EXPECT_EQ(mask.warped(translate(100, 0)), Mask(16, 16));  // lands outside
  EXPECT_EQ(mask.warped(scale(0)), Mask(16, 16));           // singular
}

}  // namespace
}  // namespace kyr_core
