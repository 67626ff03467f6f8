/*
 * Checks the fractal, noise and cloud effects against worked pixels, and faster or partial paths
 * against plain or whole ones. The table cases go through expect_pixels, which builds the source,
 * renders it and compares the listed positions. The cloud tests render through one helper and
 * rebuild expected levels from perlin_noise, so they rely on the noise test for the noise itself.
 * The escape test leaves out the renderer and feeds the same sample arrays to the plain, AVX2 and
 * AVX-512 loops.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "kyr_core/blend.hpp"
#include "kyr_core/cpu.hpp"
#include "kyr_effects/render_fx.hpp"
#include "pixel_cases.hpp"
#include "render_fx_kernels.hpp"

namespace kyr_effects {
namespace {

using test::gray;
using test::PixelCase;

// Returns a factory, as PixelCase::source needs. The size still matters though nothing is drawn:
// the expected pixels hold for the given dimensions only.
std::function<Surface()> blank(std::uint32_t w, std::uint32_t h) {
  return [=] { return Surface(w, h); };
}

class RenderFxPixels : public testing::TestWithParam<PixelCase> {};

TEST_P(RenderFxPixels, WorkedValues) { test::expect_pixels(GetParam()); }

// Values worked out independently in double precision with the platform's
// libm, for a 64 × 48 source.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderFxPixels,
    testing::Values(PixelCase{"mandelbrot_defaults",
                              EffectKind::MandelbrotFractal,
                              blank(64, 48),
                              {std::int32_t{1}, 10.0, 0.0, std::int32_t{2}, false},
                              {{{0, 0}, {0, 0, 0, 99}}, {{10, 40}, {42, 0, 0, 240}}, {{35, 19}, gray(255)}}},
                    // Every sample of (35, 19) stays inside the set: opaque white, or black
                    // with its alpha kept when inverted.
                    PixelCase{"mandelbrot_inverted",
                              EffectKind::MandelbrotFractal,
                              blank(64, 48),
                              {std::int32_t{1}, 10.0, 0.0, std::int32_t{2}, true},
                              {{{35, 19}, gray(0)}, {{0, 0}, {255, 255, 255, 99}}}},
                    PixelCase{"mandelbrot_factor_10",
                              EffectKind::MandelbrotFractal,
                              blank(64, 48),
                              {std::int32_t{10}, 10.0, 0.0, std::int32_t{2}, false},
                              {{{20, 20}, {255, 216, 51, 255}}}},
                    PixelCase{"mandelbrot_rotated_zoomed_quality_3",
                              EffectKind::MandelbrotFractal,
                              blank(64, 48),
                              {std::int32_t{3}, 2.0, 30.0, std::int32_t{3}, false},
                              {{{63, 47}, gray(255)}}},
                    PixelCase{"julia_defaults",
                              EffectKind::JuliaFractal,
                              blank(64, 48),
                              {4.0, 1.0, 0.0, std::int32_t{2}},
                              {{{32, 24}, {0, 0, 0, 156}}, {{5, 7}, {0, 0, 0, 12}}}},
                    PixelCase{"julia_rotated_quality_4",
                              EffectKind::JuliaFractal,
                              blank(64, 48),
                              {7.5, 0.6, -45.0, std::int32_t{4}},
                              {{{40, 30}, {0, 12, 39, 114}}}},
                    // A start point already outside gives n = 0 and a value ≤ 0 for every sample.
                    PixelCase{"julia_start_outside_is_transparent",
                              EffectKind::JuliaFractal,
                              blank(64, 48),
                              {4.0, 0.01, 0.0, std::int32_t{2}},
                              {{{0, 0}, {}}}},
                    // Scale below 1: v = 0.5 everywhere, halfway from black to white.
                    PixelCase{"clouds_scale_below_1",
                              EffectKind::Clouds,
                              blank(8, 8),
                              {std::int32_t{0}, 0.5, ChoiceValue{0}, std::int32_t{0}},
                              {{{3, 3}, gray(127)}},
                              test::RenderArgs().colours({0, 0, 0, 255}, {255, 255, 255, 255})}),
    test::case_name);

// At a lattice corner both fractions are 0, so the gradient product vanishes whatever gradient the
// seed picks. The loops include 256 and negative indices, so index wrapping is covered too.
TEST(PerlinNoise, ZeroAtLatticeCornersAndKnownInside) {
  for (const std::int32_t ix : {0, 1, 77, 255, 256, -3})
    for (const std::int32_t iy : {0, 9, 200, -1})
      for (const std::int32_t seed : {0, 5, 300}) EXPECT_EQ(perlin_noise(ix, iy, seed, 0, 0), 0.0);
  EXPECT_EQ(perlin_noise(0, 0, 0, 0.5, 0.5), -0.25);
  EXPECT_DOUBLE_EQ(perlin_noise(17, 200, 3, 0.25, 0.75), 0.12328433990478516);
  EXPECT_DOUBLE_EQ(perlin_noise(-3, -7, 0, 0.9, 0.1), 0.0009146188799998177);
  // Only the low 8 bits of the indices and the seed count.
  EXPECT_EQ(perlin_noise(17 + 256, 200 - 512, 3 + 1024, 0.25, 0.75), perlin_noise(17, 200, 3, 0.25, 0.75));
}

TEST(Fractals, SamplePatternAndQualityLimits) {
  const detail::FractalSamples q1 = detail::fractal_samples(1, 0, 10, 10);
  EXPECT_EQ(q1.count, 2);  // q² + 1, not 1
  EXPECT_EQ(detail::fractal_samples(2, 0, 10, 10).count, 5);
  EXPECT_EQ(detail::fractal_samples(5, 0, 10, 10).count, 26);
  // Quality acts as if limited to 1 through 5: 0 and −4 give the two samples of quality 1, and 99
  // gives the 26 of quality 5.
  EXPECT_EQ(detail::fractal_samples(0, 0, 10, 10).count, 2);
  EXPECT_EQ(detail::fractal_samples(-4, 0, 10, 10).count, 2);
  EXPECT_EQ(detail::fractal_samples(99, 0, 10, 10).count, 26);
  // Quality 2: sample j sits at (j / 5, frac(j / 2)).
  const detail::FractalSamples q2 = detail::fractal_samples(2, 0, 10, 10);
  EXPECT_EQ(q2.du[3], 3.0 / 5);
  EXPECT_EQ(q2.dv[3], 0.5);
  EXPECT_EQ(q2.dv[4], 0.0);
}

TEST(Fractals, PixelDependsOnItsPlaceInTheWholeSource) {
  const Surface src(200, 100);
  for (const EffectKind kind : {EffectKind::MandelbrotFractal, EffectKind::JuliaFractal}) {
    const Surface whole = test::render(kind, src, {}).surface();
    // The rectangle starts at x = 100, so its pixel (50, 20) is (150, 20) of the source.
    // Coordinates taken from the rectangle instead would leave seams in an image rendered in
    // pieces.
    const Surface part = test::render(kind, src, {}, test::RenderArgs().over({100, 0, 100, 50})).surface();
    EXPECT_EQ(part.at(50, 20), whole.at(150, 20));
  }
}

TEST(Fractals, FactorBelowOneStillEndsTheIteration) {
  const Surface src(16, 12);
  // Factor is the first value and the only one the loop replaces. The int32 minimum is among the
  // factors because negating it would overflow.
  const std::vector<ParamValue> one{std::int32_t{1}, 10.0, 0.0, std::int32_t{1}, false};
  const Surface expected = test::render(EffectKind::MandelbrotFractal, src, one).surface();
  for (const std::int32_t factor : {0, -5, std::numeric_limits<std::int32_t>::min()}) {
    std::vector<ParamValue> values = one;
    values[0] = factor;
    EXPECT_EQ(test::render(EffectKind::MandelbrotFractal, src, values).surface(), expected) << factor;
  }
}

TEST(Fractals, VectorEscapeMatchesThePlainLoop) {
  if (!kyr_core::cpu_features().avx2) GTEST_SKIP() << "no AVX2 in use";
  std::mt19937 rng(70);
  std::uniform_real_distribution<double> near(-1.5, 1.5), far(-400, 400);
  // 997 = 4 · 249 + 1 = 8 · 124 + 5, so vectors of four or of eight doubles both leave a partial
  // group at the end.
  const std::size_t count = 997;
  std::vector<double> zr(count), zi(count), cr(count), ci(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Two samples in three start at zero, as for the Mandelbrot set; the others start at a random
    // point, as for a Julia set. The wide range applies only where i is a multiple of both 3 and
    // 5, such as 0, 15 and 30.
    const bool wide = i % 5 == 0;
    zr[i] = i % 3 ? 0 : (wide ? far(rng) : near(rng));
    zi[i] = i % 3 ? 0 : near(rng);
    cr[i] = near(rng);
    ci[i] = near(rng);
  }
  // NaN and infinity sit among ordinary neighbours, so they must not disturb the other lanes of
  // their vector. They lie past index 5, so only the full-length run meets them.
  zr[7] = std::numeric_limits<double>::quiet_NaN();
  cr[11] = std::numeric_limits<double>::infinity();
  ci[13] = -std::numeric_limits<double>::infinity();
  for (const auto& [bailout, cap] : {std::pair{100000.0, 1024}, {10000.0, 256}, {4.0, 103}, {1e5, 1}}) {
    for (const std::size_t n : {count, std::size_t{5}, std::size_t{1}, std::size_t{0}}) {
      // The −1 marks step counts that a vector loop did not write. It is set again before each
      // loop, or counts left by the AVX2 pass could stand in for ones the AVX-512 pass missed.
      std::vector<std::int32_t> steps_plain(n), steps_fast(n, -1);
      std::vector<double> mag_plain(n), mag_fast(n, -1);
      const detail::EscapeSamples in{std::span(zr).first(n), std::span(zi).first(n), std::span(cr).first(n),
                                     std::span(ci).first(n)};
      detail::escape_plain(in, bailout, cap, {steps_plain, mag_plain});
      for (const auto fast : {detail::escape_avx2, detail::escape_avx512}) {
        // The AVX2 check at the top does not imply AVX-512, and an unsupported instruction would
        // end the whole test program.
        if (fast == detail::escape_avx512 && !kyr_core::cpu_features().avx512f) continue;
        std::ranges::fill(steps_fast, -1);
        fast(in, bailout, cap, {steps_fast, mag_fast});
        EXPECT_EQ(steps_fast, steps_plain) << bailout << " " << cap << " " << n;
        for (std::size_t i = 0; i < n; ++i) {
          // Magnitudes must match without tolerance. NaN compares unequal to itself, so two NaN
          // results need their own test to count as agreement.
          ASSERT_TRUE(mag_fast[i] == mag_plain[i] || (std::isnan(mag_fast[i]) && std::isnan(mag_plain[i])))
              << i << ": " << mag_fast[i] << " vs " << mag_plain[i];
        }
      }
    }
  }
}

// The values are Scale, Roughness, blend mode and Seed, in that order. With the default opaque
// black and white, a noise level v from 0 to 1 becomes the gray v · 255, truncated, so a test can
// read the noise from a pixel.
Surface clouds(const Surface& src, std::vector<ParamValue> values, ColorBgra primary = {0, 0, 0, 255},
               ColorBgra secondary = {255, 255, 255, 255}) {
  return test::render(EffectKind::Clouds, src, values, test::RenderArgs().colours(primary, secondary)).surface();
}

TEST(Clouds, RoughnessZeroIsOneOctaveOfNoise) {
  // Scale 4 on 8 × 8: pixel (5, 3) samples cell (0, 255) at (0.5, 0.5) in octave 0.
  const Surface out = clouds(Surface(8, 8), {std::int32_t{4}, 0.0, ChoiceValue{0}, std::int32_t{7}});
  // The cell follows from (2·5 − 8) / 4 = 0.5 and (2·3 − 8) / 4 = −0.5; the latter lies in cell
  // −1, which wraps to 255, at fraction 0.5. Later octaves have amplitude 0 and add nothing.
  const double v = (perlin_noise(0, 255, 0 ^ 7, 0.5, 0.5) + 1) * 0.5;
  const auto level = static_cast<std::uint8_t>(v * 255);
  EXPECT_EQ(out.at(5, 3), gray(level));
}

// Scale 8 and Roughness 0.6 give four octaves: divisors 8, 4, 2, 1 with
// amplitudes 1, 0.6, 0.36, 0.216, each with the seed's low byte XOR the octave.
TEST(Clouds, SumsOctavesOfTheNoise) {
  const std::uint32_t w = 24, h = 16;
  const Surface out = clouds(Surface(w, h), {std::int32_t{8}, 0.6, ChoiceValue{0}, std::int32_t{300}});
  for (std::uint32_t py = 0; py < h; ++py) {
    for (std::uint32_t px = 0; px < w; ++px) {
      double sum = 0, amplitude = 1;
      for (std::int32_t j = 0, d = 8; d > 0; ++j, d /= 2, amplitude *= 0.6) {
        // Adding 65536 makes the coordinate positive, so the cast to int32 rounds down as a floor
        // would. It is a multiple of 256, so the masked cell stays the same: for px = 0 and d = 8,
        // −24 / 8 + 65536 = 65533, which masks to 253, as −3 does.
        const double fx =
            static_cast<double>(2 * static_cast<std::int32_t>(px) - static_cast<std::int32_t>(w)) / d + 65536;
        const double fy =
            static_cast<double>(2 * static_cast<std::int32_t>(py) - static_cast<std::int32_t>(h)) / d + 65536;
        const auto x = static_cast<std::int32_t>(fx), y = static_cast<std::int32_t>(fy);
        sum += amplitude * perlin_noise(x & 255, y & 255, j ^ (300 & 255), fx - x, fy - y);
      }
      // The four amplitudes add up to 2.176, so v can leave 0..1. The clamp has to come before the
      // cast, because converting an out-of-range double to a byte is undefined.
      const double v = (sum + 1) * 0.5;
      const auto level = static_cast<std::uint8_t>(std::clamp(v * 255, 0.0, 255.0));
      ASSERT_EQ(out.at(px, py), gray(level)) << px << "," << py;
    }
  }
}

TEST(Clouds, OnlyTheLowEightBitsOfTheSeedCount) {
  const Surface src = test::random_surface(32, 24, 40);
  // 261 is 256 + 5, so its low byte is 5. The comparison with seed 6 shows that the seed does
  // change the picture, which the equality alone would not.
  EXPECT_EQ(clouds(src, {std::int32_t{20}, 0.7, ChoiceValue{0}, std::int32_t{5}}),
            clouds(src, {std::int32_t{20}, 0.7, ChoiceValue{0}, std::int32_t{261}}));
  EXPECT_NE(clouds(src, {std::int32_t{20}, 0.7, ChoiceValue{0}, std::int32_t{5}}),
            clouds(src, {std::int32_t{20}, 0.7, ChoiceValue{0}, std::int32_t{6}}));
}

TEST(Clouds, NormalWithOpaqueColoursIgnoresTheSource) {
  const std::vector<ParamValue> values{std::int32_t{30}, 0.5, ChoiceValue{0}, std::int32_t{1}};
  const Surface a = clouds(test::random_surface(32, 24, 41), values);
  // Both colours are opaque, so the cloud layer hides what lies under it and two different sources
  // give one result.
  EXPECT_EQ(a, clouds(test::random_surface(32, 24, 42), values));
  for (const ColorBgra p : a.pixels()) {
    ASSERT_EQ(p.a, 255);
    ASSERT_TRUE(p.b == p.g && p.g == p.r);
  }
  // A translucent primary colour composites the clouds over the source.
  const ColorBgra translucent{0, 0, 0, 128};
  EXPECT_NE(clouds(test::random_surface(32, 24, 41), values, translucent),
            clouds(test::random_surface(32, 24, 42), values, translucent));
}

TEST(Clouds, BlendModesComposite) {
  const Surface src = test::random_surface(32, 24, 43);
  const std::vector<ParamValue> normal{std::int32_t{25}, 0.6, ChoiceValue{0}, std::int32_t{3}};
  // Normal mode with opaque colours yields the bare cloud layer. Blending that layer over the
  // source with blend_pixel at full opacity must then give the same bytes as the effect run in the
  // other mode.
  const Surface cloud = clouds(src, normal);
  for (const std::uint32_t mode : {1u, 7u, 13u}) {
    std::vector<ParamValue> values = normal;
    values[2] = ChoiceValue{mode};
    const Surface out = clouds(src, values);
    for (std::uint32_t y = 0; y < 24; y += 5)
      for (std::uint32_t x = 0; x < 32; x += 3)
        ASSERT_EQ(out.at(x, y),
                  kyr_core::blend_pixel(static_cast<kyr_core::BlendMode>(mode), src.at(x, y), cloud.at(x, y), 255))
            << mode << " at " << x << "," << y;
  }
  // Indices past the last mode are Xor.
  std::vector<ParamValue> past = normal, xor_mode = normal;
  past[2] = ChoiceValue{40};
  xor_mode[2] = ChoiceValue{13};
  EXPECT_EQ(clouds(src, past), clouds(src, xor_mode));
}

}  // namespace
}  // namespace kyr_effects
