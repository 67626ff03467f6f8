/*
 * Tests surface resizing in two ways: random surfaces are compared with slow reference kernels,
 * and small hand-made ones with pixels worked out by arithmetic. The bicubic and area references
 * feed weighted pixels into Sums, which weighs colour by alpha, while the bilinear one goes
 * through sample_bilinear. expect_same then demands identical pixels, so a reference has to round
 * and treat edge taps just as resize_surface does. The SIMD limit is set outside the resize call
 * and outlives it, so the test that changes it puts it back to Native at its end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kyr_core/cpu.hpp"
#include "kyr_core/debug_print.hpp"
#include "kyr_core/resample.hpp"
#include "kyr_core/warp.hpp"
#include "resample_kernels.hpp"

namespace kyr_core {
namespace {

// Random colours; alpha 0, 255 or anything between, so transparent, opaque and
// partial pixels sit side by side.
Surface random_surface(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  // The standard fixes the output of mt19937 for a given seed, so a failing pixel can be
  // reproduced on another machine.
  std::mt19937 rng(seed);
  Surface s(w, h);
  for (ColorBgra& p : s.pixels_mut()) {
    p = ColorBgra::from_u32(rng());
    // A second draw picks the alpha: about a quarter of the pixels get 0, a quarter 255, and the
    // rest keep their random value.
    const std::uint32_t kind = rng() % 4;
    if (kind == 0) p.a = 0;
    if (kind == 1) p.a = 255;
  }
  return s;
}

// Takes its surface by value, so the caller's copy keeps its mixed alpha and both can be resized
// side by side.
Surface opaque(Surface s) {
  for (ColorBgra& p : s.pixels_mut()) p.a = 255;
  return s;
}

// Clamps before the cast, because converting a double outside 0 to 255 to a byte is undefined.
// Halves round away from zero, so 187.5 gives 188.
std::uint8_t rounded(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// The weighted sums of the bicubic and area kernels, tap by tap.
struct Sums {
  // w sums the bare weights and wa the weights times alpha; the other three sum colour times that
  // alpha weight, so a transparent tap adds to w alone.
  double w = 0, wa = 0, wab = 0, wag = 0, war = 0;
  void add(double weight, ColorBgra p) {
    w += weight;
    const double a = weight * p.a;
    wa += a;
    wab += a * p.b;
    wag += a * p.g;
    war += a * p.r;
  }
  ColorBgra pixel() const {
    // Colour is divided by the alpha weight, but alpha by the plain weight. Dividing by w also
    // makes up for dropped taps, so weights need not add up to 1. With no weight or no alpha there
    // is no colour to recover, and the early return avoids dividing by zero.
    if (w <= 0 || wa <= 0) return transparent;
    return {rounded(wab / wa), rounded(wag / wa), rounded(war / wa), rounded(wa / w)};
  }
};

// Straightforward forms of the two kernels whose fast paths restructure the
// loops; the results must match them bit for bit.
Surface reference_bicubic(const Surface& src, std::uint32_t dw, std::uint32_t dh) {
  // Cube of the positive part; r combines four of these into the cubic B-spline, which is 4/6 at
  // 0, 1/6 at a distance of 1 and 0 from 2 onwards.
  const auto p3 = [](double u) { return u >= 0 ? u * u * u : 0; };
  const auto r = [&](double t) { return (p3(t + 2) - 4 * p3(t + 1) + 6 * p3(t) - 4 * p3(t - 1)) / 6; };
  const std::int64_t sw = src.width(), sh = src.height();
  Surface out(dw, dh);
  for (std::uint32_t y = 0; y < dh; ++y) {
    // Maps the first and last rows onto each other, so dh must be at least 2 or this divides by
    // zero; the same holds for dw below. From 5 columns to 9, column 3 lands at 3 · 4 / 8 = 1.5.
    const double v = static_cast<double>(y) * (sh - 1) / (dh - 1);
    const double fy = v - std::floor(v);
    // Weights of the rows from floor(v) - 1 to floor(v) + 2. On a whole row fy is 0 and they are
    // 1/6, 4/6, 1/6 and 0.
    const double wy[4] = {r(-1 - fy), r(-fy), r(1 - fy), r(2 - fy)};
    for (std::uint32_t x = 0; x < dw; ++x) {
      const double u = static_cast<double>(x) * (sw - 1) / (dw - 1);
      const double fx = u - std::floor(u);
      const double wx[4] = {r(-1 - fx), r(-fx), r(1 - fx), r(2 - fx)};
      Sums sums;
      for (int j = 0; j < 4; ++j) {
        const std::int64_t sy = static_cast<std::int64_t>(std::floor(v)) - 1 + j;
        // Taps outside the source are skipped, not repeated from the edge. Their weight is missing
        // from w too, so an opaque edge stays opaque.
        if (sy < 0 || sy >= sh) continue;
        for (int i = 0; i < 4; ++i) {
          const std::int64_t sx = static_cast<std::int64_t>(std::floor(u)) - 1 + i;
          if (sx < 0 || sx >= sw) continue;
          sums.add(wy[j] * wx[i], src.at(static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy)));
        }
      }
      out.row_mut(y)[x] = sums.pixel();
    }
  }
  return out;
}

Surface reference_area(const Surface& src, std::uint32_t dw, std::uint32_t dh) {
  const std::uint32_t sw = src.width(), sh = src.height();
  Surface out(dw, dh);
  for (std::uint32_t y = 0; y < dh; ++y) {
    // The destination row covers the source span from y0 to y1. Multiplying before dividing keeps
    // the bounds exact for whole factors: 48 rows to 12 gives 0 to 4, then 4 to 8.
    const double y0 = static_cast<double>(y) * sh / dh, y1 = (static_cast<double>(y) + 1) * sh / dh;
    for (std::uint32_t x = 0; x < dw; ++x) {
      const double x0 = static_cast<double>(x) * sw / dw, x1 = (static_cast<double>(x) + 1) * sw / dw;
      Sums sums;
      // The small subtraction keeps a span that ends on a pixel boundary from taking in the next
      // pixel: an end of 4 stops at index 3.
      for (auto j = static_cast<std::int64_t>(std::floor(y0)); j <= std::floor(y1 - 0.00001); ++j) {
        if (j >= sh) continue;
        for (auto i = static_cast<std::int64_t>(std::floor(x0)); i <= std::floor(x1 - 0.00001); ++i) {
          if (i >= sw) continue;
          // Length of the overlap between source pixel i and the span. From 97 columns to 40 the
          // first span is 0 to 2.425, so columns 0 and 1 weigh 1 and column 2 weighs 0.425.
          const double wx = std::max(0.0, std::min<double>(i + 1, x1) - std::max<double>(i, x0));
          const double wy = std::max(0.0, std::min<double>(j + 1, y1) - std::max<double>(j, y0));
          sums.add(wx * wy, src.at(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)));
        }
      }
      out.row_mut(y)[x] = sums.pixel();
    }
  }
  return out;
}

// Bilinear through the public per-position sampler.
Surface reference_bilinear(const Surface& src, std::uint32_t dw, std::uint32_t dh) {
  // Maps the centre of destination pixel k into the source and clamps it to the outermost pixel
  // centres. From 37 columns to 83, column 0 maps to about 0.22 and is moved to 0.5. It is
  // computed in double and narrowed to float only at the end.
  const auto coordinate = [](std::uint32_t k, std::uint32_t n, std::uint32_t d) {
    return static_cast<float>(std::clamp((k + 0.5) * n / d, 0.5, n - 0.5));
  };
  Surface out(dw, dh);
  for (std::uint32_t y = 0; y < dh; ++y)
    for (std::uint32_t x = 0; x < dw; ++x) {
      // The sample's colours are already multiplied by alpha, so they are divided by it below;
      // zero alpha takes the transparent branch instead.
      const PremulSum s = sample_bilinear(src, coordinate(x, src.width(), dw), coordinate(y, src.height(), dh));
      const auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); };
      out.row_mut(y)[x] =
          s.a <= 0 ? transparent : ColorBgra{byte(s.b / s.a), byte(s.g / s.a), byte(s.r / s.a), byte(s.a)};
    }
  return out;
}

// The sizes are asserted first so that the loops index both surfaces within bounds. A failed
// ASSERT here leaves just this helper; the calling test carries on with its next statement.
void expect_same(const Surface& actual, const Surface& expected) {
  ASSERT_EQ(actual.width(), expected.width());
  ASSERT_EQ(actual.height(), expected.height());
  for (std::uint32_t y = 0; y < actual.height(); ++y)
    for (std::uint32_t x = 0; x < actual.width(); ++x)
      ASSERT_EQ(actual.at(x, y), expected.at(x, y)) << "at " << x << ", " << y;
}

// Pins both the order of the method list and the number 3 of its last enumerator, so reordering
// either one fails here.
TEST(Resize, MethodNamesInDialogOrder) {
  EXPECT_EQ(resize_method_name(all_resize_methods[0]), "Best Quality");
  EXPECT_EQ(resize_method_name(all_resize_methods[1]), "Bicubic");
  EXPECT_EQ(resize_method_name(all_resize_methods[2]), "Bilinear");
  EXPECT_EQ(resize_method_name(all_resize_methods[3]), "Nearest Neighbor");
  EXPECT_EQ(static_cast<int>(ResizeMethod::NearestNeighbor), 3);
}

// Source size first, then destination size.
struct SizeCase {
  std::uint32_t sw, sh, dw, dh;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter of a
// failing case.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh; }

class ResizeSizes : public testing::TestWithParam<SizeCase> {};

// Every method, up and down, including single pixels and empty surfaces: the
// result has the requested size, an unchanged size is an exact copy, an
// opaque source stays opaque (edge taps outside the source are dropped), and
// nothing reads outside the source.
TEST_P(ResizeSizes, EveryMethodGivesTheRequestedSize) {
  const SizeCase c = GetParam();
  const Surface src = random_surface(c.sw, c.sh, c.sw * 31 + c.dh);
  const Surface solid = opaque(src);
  for (ResizeMethod method : all_resize_methods) {
    // Names the method in any failure below, since one test body runs them all.
    SCOPED_TRACE(resize_method_name(method));
    const Surface out = resize_surface(src, c.dw, c.dh, method);
    EXPECT_EQ(out.width(), c.dw);
    EXPECT_EQ(out.height(), c.dh);
    EXPECT_EQ(out.pixels().size(), std::size_t{c.dw} * c.dh);
    if (c.sw == c.dw && c.sh == c.dh) {
      EXPECT_EQ(out, src);
    }
    // With no source pixel to sample, a non-empty destination has to come out transparent. The
    // opacity check below would then fail, hence the continue.
    if (src.is_empty()) {
      for (ColorBgra p : out.pixels()) ASSERT_EQ(p, transparent);
      continue;
    }
    const Surface solid_out = resize_surface(solid, c.dw, c.dh, method);
    for (ColorBgra p : solid_out.pixels()) ASSERT_EQ(p.a, 255);
  }
}

// Covers equal, larger, smaller and mixed sizes, single rows and columns, and a zero on either
// axis of source or destination.
INSTANTIATE_TEST_SUITE_P(Cases, ResizeSizes,
                         testing::Values(SizeCase{7, 5, 7, 5}, SizeCase{7, 5, 16, 11}, SizeCase{16, 11, 7, 5},
                                         SizeCase{9, 9, 3, 20}, SizeCase{1, 1, 5, 4}, SizeCase{5, 4, 1, 1},
                                         SizeCase{1, 6, 3, 2}, SizeCase{6, 1, 2, 3}, SizeCase{2, 2, 1, 3},
                                         SizeCase{5, 5, 0, 3}, SizeCase{5, 5, 3, 0}, SizeCase{0, 4, 3, 3},
                                         SizeCase{4, 0, 3, 3}, SizeCase{0, 0, 2, 2}, SizeCase{0, 3, 0, 3}));

class ResizeMatchesReference : public testing::TestWithParam<SizeCase> {};

// Both the vector kernels (where the processor has them) and the portable ones.
TEST_P(ResizeMatchesReference, BilinearBicubicAndAreaAveraging) {
  const SizeCase c = GetParam();
  const Surface src = random_surface(c.sw, c.sh, c.sw + c.dw);
  // The references do not depend on the SIMD level, so one computation serves both passes.
  const Surface bilinear = reference_bilinear(src, c.dw, c.dh);
  const Surface bicubic = reference_bicubic(src, c.dw, c.dh);
  for (bool portable : {false, true}) {
    SCOPED_TRACE(portable ? "portable" : "vector");
    // Has to come before the resizes of this pass, which take no level argument of their own.
    limit_simd(portable ? SimdLevel::Portable : SimdLevel::Native);
    expect_same(resize_surface(src, c.dw, c.dh, ResizeMethod::Bilinear), bilinear);
    expect_same(resize_surface(src, c.dw, c.dh, ResizeMethod::Bicubic), bicubic);
    // BestQuality averages areas only when both axes shrink, so the other cases have no area
    // reference to match.
    if (c.dw < c.sw && c.dh < c.sh)
      expect_same(resize_surface(src, c.dw, c.dh, ResizeMethod::BestQuality), reference_area(src, c.dw, c.dh));
  }
  // Restores the setting for later tests in the same process. A mismatch does not skip this,
  // because expect_same returns here after a fatal failure.
  limit_simd(SimdLevel::Native);
}

// Both destination sides stay at 2 or more here, as reference_bicubic divides by the size less
// one.
INSTANTIATE_TEST_SUITE_P(Cases, ResizeMatchesReference,
                         testing::Values(SizeCase{64, 48, 16, 12},  // whole factor 4
                                         SizeCase{60, 45, 20, 9},   // whole factors 3 and 5
                                         SizeCase{97, 61, 40, 23},  // fractional factors
                                         SizeCase{50, 50, 49, 7},   // barely smaller, much smaller
                                         SizeCase{37, 23, 83, 58},  // enlarged
                                         SizeCase{300, 7, 61, 2},   // long and flat
                                         SizeCase{2, 2, 2, 9}));    // smallest bicubic

TEST(Resize, BicubicSmoothsEvenOnSourceColumns) {
  // Destination column 2k lands exactly on source column k.
  Surface src = Surface::filled(5, 2, {0, 0, 0, 255});
  // Both rows get the same blue column, so the vertical weights cancel out and the expected values
  // follow from the horizontal ones alone.
  for (std::uint32_t y = 0; y < 2; ++y) src.row_mut(y)[2] = {240, 0, 0, 255};
  const Surface out = resize_surface(src, 9, 2, ResizeMethod::Bicubic);
  EXPECT_EQ(out.at(4, 0), (ColorBgra{160, 0, 0, 255}));  // 4/6 of its own column
  EXPECT_EQ(out.at(2, 1), (ColorBgra{40, 0, 0, 255}));   // 1/6 of the next one
  EXPECT_EQ(out.at(0, 0), (ColorBgra{0, 0, 0, 255}));    // the outside tap is dropped, not black
  EXPECT_EQ(out.at(3, 0).b, 115);                        // halfway: (23/48 · 240) renormalised over all four taps
}

TEST(Resize, TransparentRegionsLoseTheirColourExceptWithNearestNeighbor) {
  const Surface src = Surface::filled(8, 8, {10, 20, 30, 0});
  // The two sizes lead BestQuality down different paths: 3 by 5 shrinks both axes and averages
  // areas, 13 by 12 enlarges and goes through bicubic.
  for (ResizeMethod method : {ResizeMethod::Bilinear, ResizeMethod::Bicubic, ResizeMethod::BestQuality})
    for (const auto& [w, h] : {std::pair{3u, 5u}, std::pair{13u, 12u}}) {
      const Surface out = resize_surface(src, w, h, method);
      for (ColorBgra p : out.pixels()) ASSERT_EQ(p, transparent);
    }
  // Nearest neighbour copies whole pixels without weighing them, so colour under zero alpha
  // survives.
  const Surface nearest = resize_surface(src, 13, 3, ResizeMethod::NearestNeighbor);
  for (ColorBgra p : nearest.pixels()) ASSERT_EQ(p, src.at(0, 0));
}

TEST(Resize, BestQualityChoosesItsKernel) {
  const Surface src = random_surface(100, 100, 9);
  // Shrinking on both axes: 2 × 2 blocks averaged.
  const Surface half = resize_surface(src, 50, 50, ResizeMethod::BestQuality);
  for (std::uint32_t y = 0; y < 50; ++y)
    for (std::uint32_t x = 0; x < 50; ++x) {
      // At a factor of exactly 2 the four source pixels are fully covered, so equal weights of 1
      // stand in for the overlaps.
      Sums sums;
      for (std::uint32_t j = 0; j < 2; ++j)
        for (std::uint32_t i = 0; i < 2; ++i) sums.add(1, src.at(2 * x + i, 2 * y + j));
      ASSERT_EQ(half.at(x, y), sums.pixel()) << x << ", " << y;
    }
  // One axis grows while the other shrinks, which is enough to rule out area averaging.
  expect_same(resize_surface(src, 200, 50, ResizeMethod::BestQuality),
              resize_surface(src, 200, 50, ResizeMethod::Bicubic));
  // A source one pixel wide, kept at that width, goes to nearest neighbour; the bicubic mapping
  // would divide by a width less one, which is zero.
  const Surface thin = random_surface(1, 100, 10);
  expect_same(resize_surface(thin, 1, 50, ResizeMethod::BestQuality),
              resize_surface(thin, 1, 50, ResizeMethod::NearestNeighbor));
}

TEST(Resize, AreaAverageWeighsAlpha) {
  Surface src(2, 2);
  src.row_mut(0)[1] = {0, 0, 255, 255};
  src.row_mut(1)[0] = {255, 255, 255, 0};  // colour under zero alpha does not count
  // One opaque pixel in four gives alpha 255 / 4 = 63.75, rounded to 64. Red is divided by the
  // alpha weight and so stays at 255.
  EXPECT_EQ(resize_surface(src, 1, 1, ResizeMethod::BestQuality).at(0, 0), (ColorBgra{0, 0, 255, 64}));
}

TEST(Resize, NearestNeighborPicksTruncatedCentres) {
  Surface src(3, 1);
  for (std::uint8_t x = 0; x < 3; ++x) src.row_mut(0)[x] = {x, 0, 0, 0};  // transparent colour bytes are kept
  const Surface out = resize_surface(src, 2, 1, ResizeMethod::NearestNeighbor);
  // The centres map to 0.5 · 3 / 2 = 0.75 and 1.5 · 3 / 2 = 2.25, which truncate to columns 0 and
  // 2; column 1 is skipped.
  EXPECT_EQ(out.at(0, 0), src.at(0, 0));
  EXPECT_EQ(out.at(1, 0), src.at(2, 0));
}

TEST(Resize, BilinearBlendsNeighboursWithAlpha) {
  Surface src(2, 1);
  src.row_mut(0)[0] = {200, 0, 0, 255};
  src.row_mut(0)[1] = {0, 0, 100, 51};
  // Destination centres 0.5, 1.5, 2.5, 3.5 sample at 0.5, 0.75, 1.25, 1.5 (clamped to the edge centres).
  const Surface out = resize_surface(src, 4, 1, ResizeMethod::Bilinear);
  // The outer samples sit exactly on a source centre, so multiplying by alpha and dividing again
  // has to give back the original bytes.
  EXPECT_EQ(out.at(0, 0), src.at(0, 0));
  EXPECT_EQ(out.at(3, 0), src.at(1, 0));
  // 0.75 · 255 and 0.25 · 51 of alpha: blue 200 · 191.25 / 204, red 100 · 12.75 / 204.
  EXPECT_EQ(out.at(1, 0), (ColorBgra{188, 0, 6, 204}));
}

}  // namespace
}  // namespace kyr_core
