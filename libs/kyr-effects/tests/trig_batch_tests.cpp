// The batched trigonometry and the distortions that use it, held against the
// library functions and against plain renders of the same formulas.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <random>

#include "distort_sampling.hpp"
#include "noise.hpp"
#include "kyr_effects/render_fx.hpp"
#include "support.hpp"
#include "trig_batch.hpp"

namespace kyr_effects {
namespace {

using detail::SampleOffset;
using test::random_surface;
using test::render;

// The second argument is the half-width of an error band around the first; the answer may be true
// only if both ends of that band round to the same float.
TEST(RoundsAlike, OnlyWhenTheWholeBandRoundsToOneFloat) {
  EXPECT_TRUE(detail::rounds_alike(1.0, 1e-12));
  EXPECT_TRUE(detail::rounds_alike(-3.25, 1e-9));
  const double half = 1 + 0x1p-24;  // halfway between 1 and the next float
  // 1e-20 is far below the spacing of doubles near 1, so adding it changes nothing; the tie itself
  // has to be refused.
  EXPECT_FALSE(detail::rounds_alike(half, 1e-20));
  // The band ends 9e-13 short of the tie here, while the wider 1e-11 band in the next check
  // reaches past it.
  EXPECT_TRUE(detail::rounds_alike(half - 1e-12, 1e-13));
  EXPECT_FALSE(detail::rounds_alike(half - 1e-12, 1e-11));
  // Just below a power of two the lower neighbour is half as far.
  EXPECT_FALSE(detail::rounds_alike(1 - 0x1p-25, 1e-20));
  EXPECT_TRUE(detail::rounds_alike(1 - 0x1p-25 - 1e-12, 1e-13));
  // Zeros, a value below the normal float range, NaN, infinity and a value beyond the largest
  // float must all be refused, however narrow the band.
  for (const double v : {0.0, -0.0, 1e-40, std::nan(""), std::numeric_limits<double>::infinity(), 1e39})
    EXPECT_FALSE(detail::rounds_alike(v, 1e-30)) << v;
}

// Demands bit-for-bit agreement with the double tangent rounded to float, not mere closeness.
TEST(TanToFloatMany, IsTheLibraryTangentRounded) {
  std::vector<float> in;
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> near(-400, 400), far(-6e5f, 6e5f), tiny(-1e-3f, 1e-3f);
  // Cycling through the three ranges puts very different magnitudes side by side, so four
  // neighbours in a row include all three ranges.
  for (int i = 0; i < 1000000; ++i) in.push_back(i % 3 == 0 ? near(rng) : (i % 3 == 1 ? far(rng) : tiny(rng)));
  // Every float around some poles and zeros of the tangent.
  for (const double centre : {0.0, std::numbers::pi / 2, std::numbers::pi, -1.5 * std::numbers::pi,
                              100.5 * std::numbers::pi, 20000.5 * std::numbers::pi}) {
    float a = static_cast<float>(centre);
    // Backs up 20000 floats so that the 40000 pushed next straddle the centre. Near 20000.5π
    // floats lie 1/256 apart, so that run spans about 156 and crosses some fifty poles.
    for (int i = 0; i < 20000; ++i) a = std::nextafter(a, -1e9f);
    for (int i = 0; i < 40000; ++i, a = std::nextafter(a, 1e9f)) in.push_back(a);
  }
  // These ten bring the total to 1000000 + 6 · 40000 + 10 = 1240010, which leaves a remainder of
  // two after groups of four.
  for (const float a : {0.0f, -0.0f, 1e-30f, 524287.9f, 524288.0f, 3e38f, -3e38f,
                        std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 7.0f})
    in.push_back(a);  // the last ones also fill a partial group of four
  std::vector<float> out(in.size());
  detail::tan_to_float_many(in.data(), out.data(), in.size());
  // Comparing bit patterns tells 0.0 from -0.0 and lets a NaN match a NaN, which a float
  // comparison would not do.
  for (std::size_t i = 0; i < in.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]),
              std::bit_cast<std::uint32_t>(static_cast<float>(std::tan(static_cast<double>(in[i])))))
        << in[i];
}

TEST(SincosMany, WithinItsBoundOfTheLibrary) {
  std::vector<double> x;
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> small(-10, 10), large(-0x1p19, 0x1p19);
  for (int i = 0; i < 500000; ++i) x.push_back(i % 2 ? small(rng) : large(rng));
  // Multiples of π/4 are where sine or cosine passes through zero or the two are equal in size.
  for (std::int64_t k = -2000; k <= 2000; ++k) x.push_back(static_cast<double>(k) * std::numbers::pi / 4);
  // Adds the upper limit 2^19, which the half-open distribution leaves out, a huge argument and a
  // NaN.
  for (const double v : {0x1p19, -1e300, std::nan(""), 3.0}) x.push_back(v);
  std::vector<double> s(x.size()), c(x.size());
  detail::sincos_many(x.data(), s.data(), c.data(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    // NaN has to come through in both outputs; it is checked apart because a NaN difference would
    // fail ASSERT_NEAR.
    if (std::isnan(x[i])) {
      EXPECT_TRUE(std::isnan(s[i]) && std::isnan(c[i]));
      continue;
    }
    // Holds the results to a tenth of the published bound, so code relying on the full constant
    // keeps a margin.
    ASSERT_NEAR(s[i], std::sin(x[i]), detail::sincos_many_error / 10) << x[i];
    ASSERT_NEAR(c[i], std::cos(x[i]), detail::sincos_many_error / 10) << x[i];
  }
}

// ---------------------------------------------------------------------------
// Plain renders of the distortions that use the batches

template <typename Place, typename Sample>
Surface plain_render(const Surface& src, std::uint32_t samples, Place&& place, Sample&& sample) {
  Surface out(src.width(), src.height());
  for (std::uint32_t y = 0; y < src.height(); ++y)
    for (std::uint32_t x = 0; x < src.width(); ++x) {
      // Sums start afresh for each pixel: place maps sample j of (x, y) to a source position,
      // sample reads the colour there, and the total is divided by the sample count.
      detail::SampleSums sums;
      for (std::uint32_t j = 0; j < samples; ++j) sums.add(sample(place(x, y, j)));
      out.row_mut(y)[x] = sums.average(samples);
    }
  return out;
}

// Rotates each position about the source centre into the tile axes, bends both axes by a tangent,
// then rotates back. The arithmetic stays in float apart from the sines, cosines and tangents,
// since the comparison is exact and another precision or grouping could change the last bit.
Surface tile_reflection_plain(const Surface& src, double angle, float tile, float curvature, std::uint32_t order) {
  const auto offsets = detail::supersample_offsets(order);
  const auto s = static_cast<float>(std::sin(angle * -0.017453292519943295));
  const auto c = static_cast<float>(std::cos(angle * -0.017453292519943295));
  // kt gives the tangent a period of one tile. Squaring through fabs keeps the sign of the
  // curvature: 8 gives 6.4 and -45 gives -202.5.
  const float kt = std::numbers::pi_v<float> / tile, kc = curvature * std::fabs(curvature) / 10;
  const float cx = static_cast<float>(src.width()) * 0.5f, cy = static_cast<float>(src.height()) * 0.5f;
  return plain_render(
      src, static_cast<std::uint32_t>(offsets.size()),
      [&](std::uint32_t x, std::uint32_t y, std::uint32_t j) {
        // The sample offset is added in x but subtracted in y; dents_plain does the same, whereas
        // twist_plain adds both.
        const float dx = (static_cast<float>(x) - cx) + offsets[j].x, dy = (static_cast<float>(y) - cy) - offsets[j].y;
        const float u = c * dx + s * dy, v = c * dy - s * dx;
        // The product is formed in float, its tangent taken in double and rounded back, the same
        // result that the TanToFloatMany test requires of the batch.
        const float ub = u + kc * static_cast<float>(std::tan(static_cast<double>(kt * u)));
        const float vb = v + kc * static_cast<float>(std::tan(static_cast<double>(v * kt)));
        return detail::SamplePoint{cx + (ub * c - s * vb), cy + (ub * s + c * vb)};
      },
      [&](detail::SamplePoint p) { return detail::sample_bilinear_wrapped(src, p.x, p.y); });
}

Surface frosted_glass_plain(const Surface& src, double maximum, double minimum, std::uint32_t smoothness,
                            std::uint32_t seed) {
  const double w = src.width(), h = src.height();
  // The inner radius is capped at half the shorter side, 78.5 for a 231 by 157 source; the span is
  // then measured from the capped value.
  const double rmin = std::min(minimum, std::min(w, h) / 2), span = maximum - rmin;
  return plain_render(
      src, smoothness,
      [&](std::uint32_t px, std::uint32_t py, std::uint64_t k) {
        const std::uint64_t key = detail::pixel_key(px, py, seed);
        double sx = 0, sy = 0;
        // Makes up to 31 tries and keeps the first position inside the source, borders included.
        // If none fits, the last try stands.
        for (std::uint64_t m = 0; m <= 30; ++m) {
          // Each sample owns 64 counter values and uses at most 62: sample 0 ends at 61 and sample
          // 1 starts at 64, so samples of a pixel never share a draw.
          const double u1 = detail::noise_hash(key, (64 * k + 2 * m) * detail::golden_gamma);
          const double u2 = detail::noise_hash(key, (64 * k + 2 * m + 1) * detail::golden_gamma);
          const double angle = 2 * std::numbers::pi * u1, radius = rmin + span * u2;
          sx = px + std::cos(angle) * radius;
          sy = py + std::sin(angle) * radius;
          if (sx >= 0 && sx <= w && sy >= 0 && sy <= h) break;
        }
        return detail::SamplePoint{static_cast<float>(sx), static_cast<float>(sy)};
      },
      [&](detail::SamplePoint p) {
        return detail::premultiplied_to_pixel(kyr_core::sample_bilinear(src, p.x + 0.5f, p.y + 0.5f));
      });
}

// Dents over a selection of the whole source.
Surface dents_plain(const Surface& src, double scale, double refraction, double roughness, double tension,
                    std::uint32_t order, std::int32_t seed) {
  const auto offsets = detail::supersample_offsets(order);
  // For a shorter side of 157 and scale 25, f = (400 / 78.5) / 25, about 0.204; refraction 50 then
  // gives a displacement of about 2.45 pixels.
  const double f = (400 / (static_cast<double>(std::min(src.width(), src.height())) / 2)) / scale;
  const double dist = (refraction / 100) / f, tau = tension * (2 * std::numbers::pi) / 10, p = roughness / 100;
  const double t = roughness / 10 + 1, o = std::floor(std::log(f) / -std::numbers::ln2);
  // The octave count follows roughness but is capped at o once o is at least 1. Scale 200 and
  // roughness 37 give o = 5 and t = 4.7, so 4.7 octaves remain.
  const double octaves = o >= 1 && t > o ? o : t;
  const double cx = src.width() / 2.0, cy = src.height() / 2.0;
  return plain_render(
      src, static_cast<std::uint32_t>(offsets.size()),
      [&](std::uint32_t x, std::uint32_t y, std::uint32_t j) {
        const double dx = (x - cx) + offsets[j].x, dy = (y - cy) - offsets[j].y;
        double xs = dx * f, ys = dy * f, sum = 0, amplitude = 1, multiplier = 1, remaining = octaves;
        for (int pass = 0; pass < static_cast<int>(std::ceil(octaves)); ++pass) {
          // The two constants are the sine and cosine of one fixed angle, so this turns the point
          // without scaling it. The result feeds the next pass, so the turns accumulate.
          const double u = -0.6794413042615167 * ys - 0.7337298645028763 * xs;
          const double v = 0.6794413042615167 * xs - 0.7337298645028763 * ys;
          // The floor picks the noise cell and leaves the fraction within it. Masking wraps cells
          // to 0..255, negative ones too: -1 becomes 255.
          const double fu = std::floor(multiplier * u), fv = std::floor(multiplier * v);
          double term = amplitude * perlin_noise(static_cast<std::int32_t>(static_cast<std::int64_t>(fu) & 255),
                                                         static_cast<std::int32_t>(static_cast<std::int64_t>(fv) & 255),
                                                         seed & 255, multiplier * u - fu, multiplier * v - fv);
          // A fractional octave count fades the last pass: with 4.7 octaves the fifth pass counts
          // 0.7.
          if (remaining < 1) term = term * remaining;
          sum += term;
          amplitude = p * amplitude;
          // Stops once further passes would add next to nothing; roughness 0 makes the amplitude 0
          // and ends after the first pass.
          if (amplitude < 0.001) break;
          multiplier = 2 * multiplier, remaining = remaining - 1, xs = u + 499, ys = v + 506;
        }
        // The noise sets only the direction of the shift; its length is dist throughout. Tension
        // 10 makes one unit of noise a full turn.
        const double angle = tau * sum;
        return detail::SamplePoint{static_cast<float>(cx + (dx - std::sin(angle) * dist)),
                                   static_cast<float>((dy + dist * std::cos(angle)) + cy)};
      },
      [&](detail::SamplePoint p) { return detail::sample_with_edge(src, p.x, p.y, detail::EdgeMode::Wrap); });
}

Surface twist_plain(const Surface& src, double amount, double size, VectorValue offset, std::uint32_t order) {
  const auto offsets = detail::supersample_offsets(order);
  // The strength grows with the square of the amount and takes the opposite sign: 30 gives -900, a
  // turn of -9 radians at the centre.
  const double k = -amount * std::fabs(amount), inv_size = 1 / size;
  const float hw = static_cast<float>(src.width()) * 0.5f, hh = static_cast<float>(src.height()) * 0.5f;
  // An offset of 0 is the middle of the source and ±1 its edges, so (1, 1) puts the centre on the
  // bottom-right corner.
  const float cx = hw + hw * static_cast<float>(offset.x), cy = hh + hh * static_cast<float>(offset.y);
  const double inv_r = 1 / static_cast<double>(std::min(hw, hh));
  return plain_render(
      src, static_cast<std::uint32_t>(offsets.size()),
      [&](std::uint32_t x, std::uint32_t y, std::uint32_t j) {
        const float dx = (static_cast<float>(x) - cx) + offsets[j].x, dy = (static_cast<float>(y) - cy) + offsets[j].y;
        const float d = std::hypot(dx, dy);
        const double theta = std::atan2(static_cast<double>(dy), static_cast<double>(dx));
        // t falls from 1 at the centre to 0 at size times half the shorter side. Beyond that it is
        // negative and f becomes 0, leaving the angle unchanged.
        const double t = 1 - (inv_size * d) * inv_r;
        const double f = t < 0 ? 0 : t * (t * t);
        const double turned = theta + (k * f) / 100;
        return detail::SamplePoint{cx + static_cast<float>(std::cos(turned) * d),
                                   cy + static_cast<float>(std::sin(turned) * d)};
      },
      [&](detail::SamplePoint p) { return detail::sample_bilinear_clamped(src, p.x, p.y); });
}

// Quality is the grid order itself here, and the cases include centres near or on the corners and
// a very small radius.
TEST(BatchedDistortions, TwistEqualsItsPlainRender) {
  const Surface src = random_surface(231, 157, 63);
  for (const auto& [amount, size, offset, quality] : {std::tuple{30.0, 1.0, VectorValue{}, 2},
                                                      {-200.0, 2.0, VectorValue{0.3, -0.2}, 3},
                                                      {3.5, 0.05, VectorValue{-0.9, 0.9}, 5},
                                                      {77.0, 0.6, VectorValue{1, 1}, 1}})
    EXPECT_EQ(render(EffectKind::Twist, src, {amount, size, offset, quality}).surface(),
              twist_plain(src, amount, size, offset, static_cast<std::uint32_t>(quality)))
        << amount << " " << size << " " << quality;
}

// Quality above 1 uses a grid one order larger, so quality 2 takes order 3, which is 9 samples.
TEST(BatchedDistortions, TileReflectionEqualsItsPlainRender) {
  const Surface src = random_surface(231, 157, 60);
  for (const auto& [angle, tile, curvature, quality] :
       {std::tuple{30.0, 40.0f, 8.0f, 2}, {-170.0, 1.0f, 100.0f, 3}, {90.0, 13.0f, -45.0f, 5}, {12.5, 800.0f, 3.0f, 1}})
    EXPECT_EQ(render(EffectKind::TileReflection, src, {angle, double{tile}, double{curvature}, quality}).surface(),
              tile_reflection_plain(src, angle, tile, curvature, quality <= 1 ? 1 : quality + 1))
        << angle << " " << tile << " " << curvature << " " << quality;
}

// Smoothness is the sample count itself. Radii up to 200 exceed the source height of 157, which
// exercises the repeated tries.
TEST(BatchedDistortions, FrostedGlassEqualsItsPlainRender) {
  const Surface src = random_surface(231, 157, 61);
  for (const auto& [maximum, minimum, smoothness, seed] :
       {std::tuple{3.0, 0.0, 2, 0}, {200.0, 50.0, 5, 9}, {12.0, 11.0, 8, 1234}, {0.5, 0.25, 1, 77}})
    EXPECT_EQ(render(EffectKind::FrostedGlass, src, {maximum, minimum, smoothness, seed}).surface(),
              frosted_glass_plain(src, maximum, minimum, static_cast<std::uint32_t>(smoothness),
                                  static_cast<std::uint32_t>(seed)))
        << maximum << " " << minimum << " " << smoothness << " " << seed;
}

// Seed 300 does not fit in eight bits and must act like 300 & 255 = 44; the three scales give
// whole and fractional octave counts.
TEST(BatchedDistortions, DentsEqualsItsPlainRender) {
  const Surface src = random_surface(231, 157, 62);
  for (const auto& [scale, refraction, roughness, tension, quality, seed] :
       {std::tuple{25.0, 50.0, 10.0, 10.0, 2, 0}, {3.0, 200.0, 100.0, 100.0, 3, 77}, {200.0, 5.0, 37.0, 64.0, 5, 300}})
    EXPECT_EQ(render(EffectKind::Dents, src, {scale, refraction, roughness, tension, quality, seed}).surface(),
              dents_plain(src, scale, refraction, roughness, tension, static_cast<std::uint32_t>(quality), seed))
        << scale << " " << refraction << " " << roughness << " " << tension << " " << quality << " " << seed;
}

}  // namespace
}  // namespace kyr_effects
