/*
 * Checks Add Noise, Median and Reduce Noise at three levels: the hash and Gaussian table beneath
 * the noise, statistics over whole renders, and single pixels worked out by hand. The noise tests
 * fix the seed, so a render can be compared with another one or measured against tolerances. For
 * the two disc effects, disc_reference fills a histogram for each pixel and hands it to a formula
 * for the effect, and the render must equal that slow result byte for byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "disc_histogram.hpp"
#include "noise.hpp"
#include "pixel_cases.hpp"
#include "support.hpp"

namespace kyr_effects {
namespace {

using test::random_surface;
using test::render;
using test::with_pixel;

// Keeps the order in which Add Noise takes its values in one place. Coverage is a double, the
// other three are 32-bit integers.
std::vector<ParamValue> noise_values(std::int32_t intensity, std::int32_t saturation, double coverage,
                                     std::int32_t seed) {
  return {intensity, saturation, coverage, seed};
}

// ---------------------------------------------------------------------------
// The hash and the table

TEST(NoiseHash, IsTheSplitMixOutputFunction) {
  // The first output of SplitMix64 from state 0.
  EXPECT_EQ(detail::noise_mix(0, 0), 0xE220A8397B1DCDAFull);
  // 5 XOR 3 and 6 XOR 0 are both 6, so the two calls must agree.
  EXPECT_EQ(detail::noise_mix(5, 3), detail::noise_mix(6, 0));  // only f XOR k counts
  // The top 53 bits, scaled by 2^-53, fit a double exactly, so equality is a fair test. The
  // largest result is 1 − 2^-53, which keeps the range half open.
  EXPECT_EQ(detail::noise_hash(0, 0), static_cast<double>(0xE220A8397B1DCDAFull >> 11) * 0x1p-53);
  // The products wrap modulo 2^64. Doubling drops the top bit of the constant, so the odd multiple
  // on the next line is needed to pin all 64 bits.
  EXPECT_EQ(2 * detail::golden_gamma, 0x3C6EF372FE94F82Aull);
  EXPECT_EQ(3 * detail::golden_gamma, 0xDAA66D2C7DDF743Full);
  for (std::uint64_t k = 0; k < 1000; ++k) {
    const double u = detail::noise_hash(k * 7919, k);
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
  // The first argument fills the high 32 bits and the second the low 32; the third is XORed in,
  // shifted up by 17.
  EXPECT_EQ(detail::pixel_key(3, 5, 1), (std::uint64_t{3} << 32 | 5) ^ (std::uint64_t{1} << 17));
  // The third argument has to be widened to 64 bits before the shift. A 32-bit shift by 17 would
  // keep just its low 15 bits.
  EXPECT_EQ(detail::pixel_key(0, 0, 0xFFFFFFFF), std::uint64_t{0xFFFFFFFF} << 17);
}

// Treats the 16384 entries as equally likely draws. The last one, index 16383, is left out of the
// order and upper limit checks, but still counts in the lattice check, the mean and the deviation.
TEST(GaussianNoiseTable, IsAnInverseNormalDistributionInUnitsOf4096) {
  const auto table = detail::gaussian_noise_table();
  // Must follow the call above, which guarantees that the table exists by now.
  EXPECT_TRUE(detail::gaussian_noise_table_built());
  ASSERT_TRUE(std::ranges::is_sorted(table.first(16383)));
  EXPECT_GE(table.front(), -32768);
  // With entries of 4 · i − 32768, i = 0 gives −32768 and i = 16383 gives 32764, so these limits
  // are the ends of a 14-bit lattice.
  EXPECT_LE(table[16382], 32764);
  // Entries are 4 · i − 32768 for a lattice index i.
  for (const std::int32_t v : table) ASSERT_EQ((v + 32768) % 4, 0);
  double sum = 0, squares = 0;
  for (const std::int32_t v : table) sum += v, squares += static_cast<double>(v) * v;
  // The variance is the mean of the squares less the square of the mean. A deviation of 4096 makes
  // one table unit 1/4096 of a standard deviation.
  const double mean = sum / 16384, sd = std::sqrt(squares / 16384 - mean * mean);
  EXPECT_NEAR(mean, 0, 8);
  EXPECT_NEAR(sd, 4096, 20);
  // The middle entry is the middle of the distribution.
  EXPECT_NEAR(table[8192], 0, 8);
  EXPECT_NEAR(table[8192 + 5592], 4096, 16);  // one standard deviation up: 84.1 %
}

TEST(AddNoise, NothingToAddCopiesWithoutBuildingTheTable) {
  // In a fresh process, so that no earlier test has built the table.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failures recorded in the child process do not reach the parent, so both conditions are folded
  // into the exit status. The three renders cover zero intensity, zero coverage and negative
  // coverage.
  EXPECT_EXIT(
      {
        const Surface src = random_surface(20, 10, 1);
        const bool copies = render(EffectKind::AddNoise, src, noise_values(0, 100, 100, 1)).surface() == src &&
                            render(EffectKind::AddNoise, src, noise_values(64, 100, 0, 1)).surface() == src &&
                            render(EffectKind::AddNoise, src, noise_values(64, 100, -5, 1)).surface() == src;
        std::exit(copies && !detail::gaussian_noise_table_built() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Add Noise

Surface mid_gray(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
  // 128 lies midway in the byte range. At a deviation of 16 levels, 0 and 255 are about eight
  // deviations away, so clipping does not distort the measured statistics.
  return Surface::filled(w, h, {128, 128, 128, alpha});
}

TEST(AddNoise, SeedChoosesTheNoiseAndPositionAlonePlacesIt) {
  const Surface src = random_surface(40, 30, 2);
  const Surface a = render(EffectKind::AddNoise, src, noise_values(64, 100, 100, 7)).surface();
  const Surface b = render(EffectKind::AddNoise, src, noise_values(64, 100, 100, 8)).surface();
  EXPECT_NE(a, b);
  const RectI rect{11, 9, 17, 13};
  // Rendering just the rectangle must give the same bytes as cutting it from the full render.
  // Noise drawn from a running generator, or placed relative to the rectangle's corner, would fail
  // here.
  EXPECT_EQ(render(EffectKind::AddNoise, src, noise_values(64, 100, 100, 7), test::RenderArgs().over(rect)).surface(),
            a.copy_rect(rect));
}

TEST(AddNoise, CoverageChoosesAShareOfThePixels) {
  const Surface src = mid_gray(128, 128);
  const Surface out = render(EffectKind::AddNoise, src, noise_values(64, 100, 50, 3)).surface();
  std::size_t unchanged = 0;
  // This also counts a covered pixel whose noise came out as no change. With 16384 pixels the
  // share has a sampling deviation of about 0.004, so the limits leave ample room.
  for (const ColorBgra p : out.pixels()) unchanged += p == ColorBgra{128, 128, 128, 255};
  const double share = static_cast<double>(unchanged) / (128 * 128);
  EXPECT_GT(share, 0.47);
  EXPECT_LT(share, 0.55);
}

TEST(AddNoise, GrayNoiseMovesAllThreeChannelsAlikeAndAlphaNever) {
  const Surface src = random_surface(50, 40, 4);
  Surface gray = mid_gray(50, 40, 77);
  const Surface out = render(EffectKind::AddNoise, gray, noise_values(20, 0, 100, 5)).surface();
  std::size_t moved = 0;
  for (const ColorBgra p : out.pixels()) {
    ASSERT_EQ(p.b, p.g);
    ASSERT_EQ(p.g, p.r);
    ASSERT_EQ(p.a, 77);
    moved += p.b != 128;
  }
  // Without this, a plain copy of the gray source would pass the channel checks above. The image
  // has 2000 pixels, so more than half must move.
  EXPECT_GT(moved, 1000u);
  // Repeats the alpha check with strong coloured noise on a source whose alpha differs from pixel
  // to pixel.
  const Surface coloured = render(EffectKind::AddNoise, src, noise_values(100, 400, 100, 5)).surface();
  for (std::size_t i = 0; i < src.pixels().size(); ++i) ASSERT_EQ(coloured.pixels()[i].a, src.pixels()[i].a);
}

TEST(AddNoise, StandardDeviationFollowsTheIntensity) {
  // Intensity 32: amplitude 256, so about 4096 · 256 / 65536 = 16 levels.
  const Surface out = render(EffectKind::AddNoise, mid_gray(128, 128), noise_values(32, 100, 100, 9)).surface();
  double sum = 0, squares = 0;
  for (const ColorBgra p : out.pixels()) {
    const double d = p.g - 128.0;
    sum += d, squares += d * d;
  }
  const double n = 128.0 * 128.0, mean = sum / n;
  // For 16384 samples of deviation 16, the mean has a sampling error of 16 / 128 = 0.125 and the
  // deviation one of about 0.09, well inside both tolerances.
  EXPECT_NEAR(mean, 0, 0.5);
  EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 16, 1);
}

// ---------------------------------------------------------------------------
// Median and Reduce Noise against a freshly filled disc per pixel

template <typename PerPixel>
Surface disc_reference(const Surface& src, std::int32_t radius, PerPixel&& per_pixel) {
  // Entry |dy| is the half width of the disc's row at that distance from the centre, so the row
  // spans 2 · hw + 1 pixels.
  const std::vector<std::int32_t> widths = detail::disc_half_widths(radius);
  Surface out(src.width(), src.height());
  const std::int64_t w = src.width(), h = src.height();
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      // Starting empty for each pixel is what makes this an oracle: nothing carries over from a
      // neighbour, as it does in a sliding window.
      detail::DiscHistogram hist;
      for (std::int64_t dy = -radius; dy <= radius; ++dy) {
        // Positions outside the image are left out, not replaced by edge pixels, so hist.count
        // shrinks near the borders.
        if (y + dy < 0 || y + dy >= h) continue;
        const std::int64_t hw = widths[static_cast<std::size_t>(std::abs(dy))];
        for (std::int64_t dx = -hw; dx <= hw; ++dx)
          if (x + dx >= 0 && x + dx < w)
            hist.add(src.at(static_cast<std::uint32_t>(x + dx), static_cast<std::uint32_t>(y + dy)));
      }
      const auto sx = static_cast<std::uint32_t>(x), sy = static_cast<std::uint32_t>(y);
      out.row_mut(sy)[sx] = per_pixel(hist, src.at(sx, sy));
    }
  return out;
}

Surface median_reference(const Surface& src, std::int32_t radius, std::int64_t percent) {
  return disc_reference(src, radius, [&](const detail::DiscHistogram& h, ColorBgra) {
    // The division truncates: nine pixels at 50 percent give rank 4. The percentage is not
    // clamped, so −10 or 130 can pass a rank below 0 or above the count to histogram_percentile.
    const std::int64_t rank = h.count * percent / 100;
    const auto v = [&](const detail::Bins& b) {
      return static_cast<std::uint8_t>(detail::histogram_percentile(b, rank).value);
    };
    // Each channel takes its own percentile, so the result can combine channels of different
    // pixels.
    return ColorBgra{v(h.blue), v(h.green), v(h.red), v(h.alpha)};
  });
}

Surface reduce_noise_reference(const Surface& src, std::int32_t radius, double strength) {
  const double k = strength * -0.2;
  return disc_reference(src, radius, [&](const detail::DiscHistogram& h, ColorBgra p) {
    // The weight shrinks as the pixel gets brighter: black gets the whole of k, white a quarter of
    // it. A positive strength makes it negative, which pushes a channel away from its rank.
    const double w = ((0.114 * p.b + 0.587 * p.g + 0.299 * p.r) / -255 * 0.75 + 1) * k;
    const auto channel = [&](const detail::Bins& b, std::int64_t c) {
      std::int64_t below = 0;
      for (std::int64_t v = 0; v < c; ++v) below += b[static_cast<std::size_t>(v)];
      // The share of the disc strictly below c, scaled to 0 … 255: four of nine pixels below give
      // 4 · 255 / 9 = 113. The max keeps the divisor from being zero.
      const std::int64_t rank = below * 255 / std::max<std::int64_t>(h.count, 1);
      // Clamping has to come before the cast, since converting an out-of-range double to a byte is
      // undefined. The cast truncates, so 105.6 becomes 105.
      return static_cast<std::uint8_t>(std::clamp(c + w * static_cast<double>(rank - c), 0.0, 255.0));
    };
    // Alpha is weighed against 255 instead of a rank, so an opaque pixel stays opaque at any
    // strength.
    return ColorBgra{channel(h.blue, p.b), channel(h.green, p.g), channel(h.red, p.r),
                     static_cast<std::uint8_t>(std::clamp(p.a + w * (255 - p.a), 0.0, 255.0))};
  });
}

TEST(Median, SlidingWindowMatchesAFreshDiscPerPixel) {
  Surface src = random_surface(29, 23, 12);
  // Flat rows between random ones make the windows slide into and out of a single colour, with
  // bytes at both ends of the range.
  for (std::uint32_t y = 5; y < 12; ++y)
    for (ColorBgra& p : src.row_mut(y)) p = {255, 0, 254, 255};
  // Opaque areas, whose windows keep no alpha bins, next to translucent ones.
  Surface opaque = src;
  for (std::uint32_t y = 0; y < 16; ++y)
    for (ColorBgra& p : opaque.row_mut(y)) p.a = 255;
  for (const Surface* s : {&src, &opaque})
    for (const auto& [radius, percent] : {std::pair{1, 50}, {3, 0}, {3, 100}, {6, 25}, {10, 90}, {2, -10}, {4, 130}})
      EXPECT_EQ(render(EffectKind::Median, *s, {std::int32_t{radius}, std::int32_t{percent}}).surface(),
                median_reference(*s, radius, percent))
          << radius << " " << percent;
}

TEST(ReduceNoise, SlidingWindowMatchesAFreshDiscPerPixel) {
  Surface src = random_surface(29, 23, 13);
  for (std::uint32_t y = 5; y < 12; ++y)
    for (std::uint32_t x = 0; x < 29; ++x) src.row_mut(y)[x] = {static_cast<std::uint8_t>(x * 9), 40, 41, 200};
  // Radius 12 needs 25 rows and the image has 23, so each of its discs is cut off. Strength −2
  // turns the weight positive and pulls channels towards their rank.
  for (const auto& [radius, strength] : {std::pair{0, 0.4}, {1, 1.0}, {3, 0.4}, {7, 0.25}, {12, 3.0}, {2, -2.0}})
    EXPECT_EQ(render(EffectKind::ReduceNoise, src, {std::int32_t{radius}, strength}).surface(),
              reduce_noise_reference(src, radius, strength))
        << radius << " " << strength;
}

// Worked values: one pixel of a render of a small source.
class NoiseWorked : public testing::TestWithParam<test::PixelCase> {};

TEST_P(NoiseWorked, Pixel) { test::expect_pixels(GetParam()); }

// The two odd pixels touch, and the radius 1 disc around (4, 3) holds both. Its minimum therefore
// takes blue 10 from one and green 5 from the other.
const Surface dotted =
    with_pixel(with_pixel(Surface::filled(9, 9, {100, 100, 100, 255}), 4, 4, {10, 200, 30, 40}), 5, 4, {250, 5, 90, 0});

// In the radius 0 case the disc is the pixel itself, so nothing lies below it and each rank is 0.
// Luma 100.55 at strength 0.4 gives a weight of about −0.0563: blue 100 goes to 105.6 and is cut
// to 105, and alpha 128 − 0.0563 · 127 = 120.8 is cut to 120.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoiseWorked,
    testing::Values(test::one_pixel("median_percentile_0_is_the_minimum", EffectKind::Median,
                                    {std::int32_t{1}, std::int32_t{0}}, dotted, 4, 3, {10, 5, 30, 0}),
                    test::one_pixel("median_percentile_100_is_one_past_the_maximum", EffectKind::Median,
                                    {std::int32_t{1}, std::int32_t{100}}, dotted, 4, 3, {251, 201, 101, 255}),
                    test::one_pixel("median_flat_reports_v_plus_1", EffectKind::Median,
                                    {std::int32_t{2}, std::int32_t{50}}, Surface::filled(9, 9, {3, 60, 254, 255}), 4, 4,
                                    {4, 61, 255, 255}),
                    test::one_pixel("reduce_noise_radius_0_brightens", EffectKind::ReduceNoise, {std::int32_t{0}, 0.4},
                                    Surface::filled(3, 3, {100, 50, 200, 128}), 1, 1, {105, 52, 211, 120}),
                    test::one_pixel("reduce_noise_strength_0_copies", EffectKind::ReduceNoise, {std::int32_t{5}, 0.0},
                                    dotted, 4, 4, {10, 200, 30, 40})),
    test::case_name);

// Strength 0 makes the weight 0, so each channel keeps its value whatever its rank in the disc.
TEST(ReduceNoise, StrengthZeroReturnsTheSource) {
  const Surface src = random_surface(30, 20, 14);
  EXPECT_EQ(render(EffectKind::ReduceNoise, src, {std::int32_t{6}, 0.0}).surface(), src);
}

}  // namespace
}  // namespace kyr_effects
