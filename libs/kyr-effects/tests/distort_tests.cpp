/*
 * Checks the sampling helpers behind the distortion effects, then whole renders of the effects
 * built on them. The first half calls the offset table, the bilinear samplers, the edge fold, the
 * sample averager and the noise directly on small inputs whose results can be worked out by hand.
 * The second half renders through the shared test support and compares pixels exactly, in places
 * against those same helpers, so a change in a sampler can show up in both halves. Sources are
 * either a small ramp with known bytes or a random surface built from a fixed seed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "distort_sampling.hpp"
#include "noise.hpp"
#include "kyr_effects/render_fx.hpp"
#include "support.hpp"

namespace kyr_effects {
namespace {

using detail::EdgeMode;
using detail::SampleOffset;
using test::random_surface;
using test::render;

constexpr float float_inf = std::numeric_limits<float>::infinity();
constexpr float float_nan = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------
// Sample offsets and samplers

TEST(SupersampleOffsets, RotatedGridOfDistinctRows) {
  // Orders 0 and 1 both mean a single sample at the pixel's own position, so a caller gets at
  // least one offset and can divide by the count.
  EXPECT_EQ(detail::supersample_offsets(0), std::vector<SampleOffset>{SampleOffset{}});
  EXPECT_EQ(detail::supersample_offsets(1), std::vector<SampleOffset>{SampleOffset{}});
  // The fatal size check leaves only this lambda, which is enough to keep the loop below from
  // indexing past the shorter list.
  const auto near = [](const std::vector<SampleOffset>& got, const std::vector<SampleOffset>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].x, want[i].x, 1e-6) << i;
      EXPECT_NEAR(got[i].y, want[i].y, 1e-6) << i;
    }
  };
  // Neighbouring rows lie 1 / (n² + 1) apart: 0.2 for the four samples of order 2 and 0.1 for the
  // nine of order 3. Order matters, since the lists are compared index by index.
  near(detail::supersample_offsets(2), {{-0.1f, -0.3f}, {0.3f, -0.1f}, {-0.3f, 0.1f}, {0.1f, 0.3f}});
  near(detail::supersample_offsets(3), {{-0.2f, -0.4f},
                                        {0.1f, -0.3f},
                                        {0.4f, -0.2f},
                                        {-0.3f, -0.1f},
                                        {0, 0},
                                        {0.3f, 0.1f},
                                        {-0.4f, 0.2f},
                                        {-0.1f, 0.3f},
                                        {0.2f, 0.4f}});
  // Strictly rising y is what proves that no two samples share a row. The x range is half open, so
  // an offset never reaches the far side of its pixel.
  for (std::uint32_t n = 2; n <= detail::max_sample_order; ++n) {
    const auto offsets = detail::supersample_offsets(n);
    ASSERT_EQ(offsets.size(), n * n);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      EXPECT_GE(offsets[i].x, -0.5f);
      EXPECT_LT(offsets[i].x, 0.5f);
      if (i > 0) {
        EXPECT_GT(offsets[i].y, offsets[i - 1].y);
      }
    }
  }
}

// A 5 × 4 source whose pixel (x, y) is opaque (10x, 50y, 7, 255), except
// that (2, 1) is transparent with colour bytes.
Surface ramp() {
  Surface s(5, 4);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 5; ++x)
      s.row_mut(y)[x] = {static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(50 * y), 7, 255};
  // Has to follow the loop, which would make this pixel opaque again. The colour bytes are
  // non-zero on purpose: a sampler that ignores alpha would let 99 leak into its result.
  s.row_mut(1)[2] = {99, 99, 99, 0};
  return s;
}

// One position and the pixel expected from each of the two fixed-point samplers. Whole coordinates
// name pixels exactly, so (3, 2) is column 3 of row 2 with no blending.
struct SamplerCase {
  const char* name;
  float x, y;
  ColorBgra clamped, wrapped;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const SamplerCase& c, std::ostream* os) { *os << c.name; }

class FixedPointSamplers : public testing::TestWithParam<SamplerCase> {};

TEST_P(FixedPointSamplers, ClampedAndWrapped) {
  const SamplerCase& c = GetParam();
  const Surface s = ramp();
  EXPECT_EQ(detail::sample_bilinear_clamped(s, c.x, c.y), c.clamped);
  EXPECT_EQ(detail::sample_bilinear_wrapped(s, c.x, c.y), c.wrapped);
}

// The source is 5 wide and 4 high, so (12, 11) clamps to pixel (4, 3) but wraps to 12 mod 5 = 2
// and 11 mod 4 = 3. Beside the transparent pixel the colour stays that of the opaque neighbour and
// only alpha halves, 127.5 rounding to 128. Infinity clamps to the nearest edge but wraps to 0.
// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedPointSamplers,
    testing::Values(SamplerCase{"integer_point", 3, 2, {30, 100, 7, 255}, {30, 100, 7, 255}},
                    SamplerCase{"transparent_pixel_is_all_zero", 2, 1, {}, {}},
                    SamplerCase{"far_left", -5, 3, {0, 150, 7, 255}, {0, 150, 7, 255}},
                    SamplerCase{"beyond_bottom_right", 5 + 7, 4 + 7, {40, 150, 7, 255}, {20, 150, 7, 255}},
                    // Halfway between columns 0 and 1 of row 0: 0 and 10 average to 5.
                    SamplerCase{"half_column", 0.5f, 0, {5, 0, 7, 255}, {5, 0, 7, 255}},
                    // Wrapped: halfway between the last column (40) and the first (0).
                    SamplerCase{"half_before_first_column", -0.5f, 0, {0, 0, 7, 255}, {20, 0, 7, 255}},
                    SamplerCase{"width_is_column_0", 5, 0, {40, 0, 7, 255}, {0, 0, 7, 255}},
                    // The transparent neighbour does not pull the colour towards its bytes.
                    SamplerCase{"next_to_transparent", 1.5f, 1, {10, 50, 7, 128}, {10, 50, 7, 128}},
                    SamplerCase{"not_a_number_reads_as_0", float_nan, float_nan, {0, 0, 7, 255}, {0, 0, 7, 255}},
                    SamplerCase{"infinite", -float_inf, float_inf, {0, 150, 7, 255}, {0, 0, 7, 255}}),
    [](const testing::TestParamInfo<SamplerCase>& info) { return std::string(info.param.name); });

// Exact equality is required, so the two samplers have to round alike at each step. Every third x
// is snapped to a multiple of one half, which random floats would rarely hit and where weights are
// 0 or exactly even. The ranges run past the 7 × 5 source on all sides.
TEST(FloatBilinear, IsTheCoreSamplerStepForStep) {
  const Surface s = random_surface(7, 5, 27);
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> along(-2, 9);
  for (int i = 0; i < 200000; ++i) {
    const float x = i % 3 == 0 ? std::round(along(rng) * 2) / 2 : along(rng), y = along(rng) * 0.7f;
    ASSERT_EQ(detail::float_bilinear(s, x, y), kyr_core::sample_bilinear(s, x, y)) << x << "," << y;
  }
  for (const float v : {float_nan, float_inf, -float_inf, 1e30f, -1e30f})
    EXPECT_EQ(detail::float_bilinear(s, v, 2), kyr_core::sample_bilinear(s, v, 2)) << v;
}

TEST(PremultipliedToPixel, RoundsHalfAwayAndClamps) {
  // Zero or negative alpha gives the all-zero pixel, whatever the colour sums, so there is no
  // division by it.
  EXPECT_EQ(detail::premultiplied_to_pixel({10, 10, 10, 0}), ColorBgra{});
  EXPECT_EQ(detail::premultiplied_to_pixel({10, 10, 10, -1}), ColorBgra{});
  // Colour is divided by alpha and then rounded: 63.75 / 0.5 = 127.5 gives 128, and 200 / 0.5 =
  // 400 is clamped to 255.
  EXPECT_EQ(detail::premultiplied_to_pixel({63.75f, 0.2f, 200, 0.5f}), (ColorBgra{128, 0, 255, 1}));
  EXPECT_EQ(detail::premultiplied_to_pixel({-3, 25.24f, 0, 100}), (ColorBgra{0, 0, 0, 100}));
  // The division uses alpha before it is clamped: 2550 / 300 = 8.5 gives 9, where dividing by 255
  // would give 10.
  EXPECT_EQ(detail::premultiplied_to_pixel({2550, 1275, 0, 300}), (ColorBgra{9, 4, 0, 255}));
}

// The edge fold exactly as a loop of whole periods, for comparison where such
// a loop is both exact and short.
float reflect_by_steps(float x, float size) {
  // Each step of one size toggles the direction, so an odd number of steps reads the mirrored
  // copy. With size 5, −0.25 becomes 4.75 after one step and folds to 0.25, while 12 takes two
  // steps and stays 2.
  bool flip = false;
  if (x < 0) do {
      x = x + size;
      flip = !flip;
    } while (x < 0);
  while (x > size) {
    x = x - size;
    flip = !flip;
  }
  return flip ? size - x : x;
}

TEST(ReflectEdge, FoldsLikeStepsOfWholePeriods) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> position(-3000, 3000);
  for (const float size : {1.0f, 2.0f, 5.0f, 37.0f, 640.0f}) {
    for (int i = 0; i < 20000; ++i) {
      const float x = i % 4 == 0 ? std::round(position(rng)) : position(rng);
      ASSERT_EQ(detail::reflect_coordinate(x, size), reflect_by_steps(x, size)) << x << " in " << size;
    }
    // Exact multiples pin down which side of an edge belongs to which copy: x = size is left
    // alone, −size folds to size, and 2 · size stops at size after one step and folds to 0.
    for (const float x : {0.0f, size, 2 * size, -size, -2 * size, 3 * size + 0.5f})
      EXPECT_EQ(detail::reflect_coordinate(x, size), reflect_by_steps(x, size)) << x << " in " << size;
  }
}

TEST(ReflectEdge, CoordinatesWithoutAFinitePositionTerminate) {
  // Stepping by the period never ends for these: infinity stays infinite and a
  // step is lost in the rounding of a far-off float.
  const Surface s = ramp();
  // Infinities and NaN are expected to read as coordinate 0, hence the top left pixel in each of
  // these cases.
  const ColorBgra corner = s.at(0, 0);
  EXPECT_EQ(detail::sample_with_edge(s, float_inf, 0, EdgeMode::Reflect), corner);
  EXPECT_EQ(detail::sample_with_edge(s, -float_inf, -float_inf, EdgeMode::Reflect), corner);
  EXPECT_EQ(detail::sample_with_edge(s, float_nan, 0, EdgeMode::Reflect), corner);
  EXPECT_EQ(detail::sample_with_edge(s, 0, float_nan, EdgeMode::Reflect), corner);
  // 1e30 is a multiple of 2 · 5 (every float that large is a multiple of 2^30 …).
  EXPECT_EQ(detail::reflect_coordinate(1e30f, 5), 0.0f);
  // The two axes fold with different sizes, 5 for x and 4 for y, so mixing up width and height
  // would show here.
  EXPECT_EQ(
      detail::sample_with_edge(s, 1e30f, 3e38f, EdgeMode::Reflect),
      detail::sample_bilinear_clamped(s, detail::reflect_coordinate(1e30f, 5), detail::reflect_coordinate(3e38f, 4)));
  // 2^24 + 2 in a source 3 wide: 16777218 = 2 · 3 · 2796203, so it folds to 0.
  EXPECT_EQ(detail::reflect_coordinate(16777218.0f, 3), 0.0f);
}

TEST(SampleWithEdge, InsideUsesTheFloatSamplerAndOutsideTheEdgeMode) {
  const Surface s = ramp();
  // Inside: the rounding float sampler (10 and 20 at a quarter: 12.5 → 13).
  EXPECT_EQ(detail::sample_with_edge(s, 1.25f, 0, EdgeMode::Clamp), (ColorBgra{13, 0, 7, 255}));
  // The last pixel's own position still counts as inside.
  EXPECT_EQ(detail::sample_with_edge(s, 4, 3, EdgeMode::Wrap), s.at(4, 3));
  // Reflect at −0.25 samples 0.25, which the fixed-point sampler truncates.
  EXPECT_EQ(detail::sample_with_edge(s, -0.25f, 2, EdgeMode::Reflect), detail::sample_bilinear_clamped(s, 0.25f, 2));
  // A quarter of the way from 0 to 10 is 2.5, truncated to 2; the rounding float sampler would
  // give 3.
  EXPECT_EQ(detail::sample_with_edge(s, -0.25f, 2, EdgeMode::Reflect), (ColorBgra{2, 100, 7, 255}));
  // At W + 0.5 it samples W − 0.5, read as column W − 1.
  EXPECT_EQ(detail::sample_with_edge(s, 5.5f, 2, EdgeMode::Reflect), s.at(4, 2));
  // The inside ends at the last column, 4, not at the width. At 4.5 clamping repeats column 4,
  // while wrapping averages columns 4 and 0: (40 + 0) / 2 = 20.
  EXPECT_EQ(detail::sample_with_edge(s, 4.5f, 2, EdgeMode::Clamp), s.at(4, 2));
  EXPECT_EQ(detail::sample_with_edge(s, 4.5f, 2, EdgeMode::Wrap), (ColorBgra{20, 100, 7, 255}));
}

TEST(SampleAverage, AlphaIsThePlainMeanAndColourIsWeighted) {
  // Alpha is 340 / 3, so 113. Colour is divided by the alpha sum rather than the count: 100 · 255
  // / 340 = 75 and 200 · 85 / 340 = 50. The transparent sample counts towards the mean alpha but
  // adds no colour.
  detail::SampleSums sums;
  sums.add({100, 0, 0, 255});
  sums.add({0, 0, 200, 85});
  sums.add({50, 50, 50, 0});
  EXPECT_EQ(sums.average(3), (ColorBgra{75, 0, 50, 113}));
  // With nothing added the alpha sum is zero, and the result must be the transparent pixel rather
  // than a division by zero.
  EXPECT_EQ(detail::SampleSums{}.average(4), ColorBgra{});
}

TEST(PerlinNoise, ZeroAtTheCornersAndSeededAlongX) {
  // The last two arguments are the position inside the lattice cell; at the cell's corner the
  // noise vanishes for any cell and seed.
  for (std::int32_t i = 0; i < 300; i += 7) EXPECT_EQ(perlin_noise(i, 3 * i, i / 2, 0, 0), 0.0);
  double lo = 0, hi = 0;
  for (std::int32_t ix = 0; ix < 256; ix += 5)
    for (double f = 0.05; f < 1; f += 0.1) {
      const double n = perlin_noise(ix, 255 - ix, 0, f, 1 - f);
      lo = std::min(lo, n), hi = std::max(hi, n);
      // The seed only shifts the x index, so moving 17 cells along and lowering the seed by 17
      // cancel out. The next check shows that the lattice repeats every 256 cells, negative
      // indices included.
      EXPECT_EQ(n, perlin_noise(ix + 17, 255 - ix, -17, f, 1 - f));
      EXPECT_EQ(n, perlin_noise(ix + 256, 255 - ix - 512, 0, f, 1 - f));
    }
  // These two bounds keep the equalities above from passing on noise that is zero throughout.
  EXPECT_LT(lo, -0.3);
  EXPECT_GT(hi, 0.3);
  EXPECT_GE(lo, -1.0);
  EXPECT_LE(hi, 1.0);
}

// ---------------------------------------------------------------------------
// Bulge, Dents, Frosted Glass, Pixelate

TEST(Bulge, MovesOnlyTheDiscAroundItsCentre) {
  const Surface src = random_surface(40, 30, 21);
  EXPECT_EQ(render(EffectKind::Bulge, src, {std::int32_t{0}, VectorValue{0.5, 0.5}}).surface(), src);
  for (const VectorValue offset : {VectorValue{0, 0}, VectorValue{1, 1}, VectorValue{-0.4, 0.7}}) {
    const Surface out = render(EffectKind::Bulge, src, {std::int32_t{45}, offset}).surface();
    // The offset is in halves of the picture, so {1, 1} puts the centre on the bottom right
    // corner. The radius is half the shorter side, 15, and the extra 0.01 leaves room for rounding
    // at the rim.
    const double cx = 20 + 20 * offset.x, cy = 15 + 15 * offset.y;
    std::size_t moved = 0;
    for (std::uint32_t y = 0; y < 30; ++y)
      for (std::uint32_t x = 0; x < 40; ++x) {
        if (std::hypot(x - cx, y - cy) >= 15.01)
          ASSERT_EQ(out.at(x, y), src.at(x, y)) << x << "," << y;
        else
          moved += out.at(x, y) != src.at(x, y);
      }
    // Guards against a render that merely copies the source, which the check outside the disc
    // would accept.
    EXPECT_GT(moved, 20u);
  }
  // The centre itself samples its own position.
  const Surface centred = render(EffectKind::Bulge, src, {std::int32_t{-200}, VectorValue{}}).surface();
  EXPECT_EQ(centred.at(20, 15), detail::sample_bilinear_clamped(src, 20, 15));
  // A point off the centre samples nearer to it for a positive amount: t = 0.8,
  // s = 1 − 0.64 · 0.45.
  const Surface bulged = render(EffectKind::Bulge, src, {std::int32_t{45}, VectorValue{}}).surface();
  // The point lies 3 from the centre, so t = 1 − 3 / 15 = 0.8 and s = 0.712: the pixel at x = 23
  // reads from about 22.136.
  const float s = 1 - 0.8f * (0.8f * 0.45f);
  EXPECT_EQ(bulged.at(23, 15), detail::sample_bilinear_clamped(src, 20 + 3 * s, 15));
}

std::vector<ParamValue> dents(double scale, double refraction, double roughness, double tension, std::int32_t quality,
                              std::int32_t seed) {
  // Parameters are passed by position, so this order must match the one in which the effect reads
  // them.
  return {scale, refraction, roughness, tension, quality, seed};
}

TEST(Dents, RefractionZeroCopiesAndOnlyTheSeedByteCounts) {
  const Surface src = random_surface(48, 32, 22);
  EXPECT_EQ(render(EffectKind::Dents, src, dents(25, 0, 10, 10, 2, 0)).surface(), src);
  const Surface a = render(EffectKind::Dents, src, dents(25, 50, 10, 10, 2, 0)).surface();
  // 256 has a low byte of 0 and so repeats seed 0.
  EXPECT_EQ(render(EffectKind::Dents, src, dents(25, 50, 10, 10, 2, 256)).surface(), a);
  EXPECT_NE(render(EffectKind::Dents, src, dents(25, 50, 10, 10, 2, 1)).surface(), a);
  EXPECT_NE(a, src);
}

TEST(Dents, OneOctaveWorkedPixel) {
  // Roughness 0: one pass, so the turn is tau · perlin of the first octave.
  const Surface src = random_surface(64, 48, 23);
  // Quality 1 takes a single sample at the pixel itself, so the result can be compared with one
  // sampler call and no averaging.
  const Surface out = render(EffectKind::Dents, src, dents(10, 80, 0, 30, 1, 5)).surface();
  const std::uint32_t x = 41, y = 9;
  // The scale comes from half the shorter side, 24: f = (400 / 24) / 10 ≈ 1.667, which makes the
  // displacement 0.8 / f = 0.48 pixels.
  const double f = (400 / (48 / 2.0)) / 10, dist = 0.8 / f, tau = 30 * (2 * std::numbers::pi) / 10;
  const double dx = x - 32.0, dy = y - 24.0, xs = dx * f, ys = dy * f;
  // The squares of the two constants add up to 1, so this turns the point without scaling it. Here
  // (15, −25) becomes about (5.98, 28.54), which is cell (5, 28).
  const double u = -0.6794413042615167 * ys - 0.7337298645028763 * xs;
  const double v = 0.6794413042615167 * xs - 0.7337298645028763 * ys;
  const double fu = std::floor(u), fv = std::floor(v);
  // Masking after the conversion to an integer wraps negative cells into the table's range: −1
  // becomes 255.
  const auto cell = [](double c) { return static_cast<std::int32_t>(static_cast<std::int64_t>(c) & 255); };
  const double angle = tau * perlin_noise(cell(fu), cell(fv), 5, u - fu, v - fv);
  // The arithmetic stays in double and narrows to float only at the end; the exact comparison
  // below depends on arriving at the same float position.
  const auto sx = static_cast<float>(32 + (dx - std::sin(angle) * dist));
  const auto sy = static_cast<float>((dy + dist * std::cos(angle)) + 24);
  EXPECT_EQ(out.at(x, y), detail::sample_with_edge(src, sx, sy, EdgeMode::Wrap));
}

TEST(Dents, PatternFollowsTheSelectionBounds) {
  const Surface src = random_surface(48, 32, 24);
  const auto values = dents(25, 50, 10, 10, 2, 0);
  EXPECT_NE(render(EffectKind::Dents, src, values, test::RenderArgs().selecting({8, 4, 20, 20})).surface(),
            render(EffectKind::Dents, src, values).surface());
}

std::vector<ParamValue> frosted(double maximum, double minimum, std::int32_t smoothness, std::int32_t seed) {
  // Maximum comes before minimum, and as both are doubles a swapped call would still compile.
  return {maximum, minimum, smoothness, seed};
}

TEST(FrostedGlass, ZeroRadiiReturnTheSourceWithTransparentPixelsZeroed) {
  Surface src = random_surface(30, 20, 25);
  // Ensures at least one transparent pixel with colour bytes, so that the result differs from a
  // plain copy.
  src.row_mut(3)[4] = {1, 2, 3, 0};
  Surface expected = src;
  for (ColorBgra& p : expected.pixels_mut())
    if (p.a == 0) p = {};
  for (const std::int32_t smoothness : {1, 2, 8})
    EXPECT_EQ(render(EffectKind::FrostedGlass, src, frosted(0, 0, smoothness, 3)).surface(), expected);
}

TEST(FrostedGlass, ScattersWithinTheMaximumRadius) {
  // An opaque block on transparent black: far outside it nothing arrives, deep
  // inside it nothing transparent does.
  Surface src(40, 40);
  for (std::uint32_t y = 10; y < 30; ++y)
    for (std::uint32_t x = 10; x < 30; ++x) src.row_mut(y)[x] = {200, 100, 50, 255};
  const Surface out = render(EffectKind::FrostedGlass, src, frosted(3, 1, 1, 7)).surface();
  std::size_t changed = 0;
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) {
      // Both zones keep clear of the block's edge by more than the maximum radius of 3. Column 14
      // reaches back to 11, still inside the block that starts at 10, and column 5 reaches only to
      // 8. Pixels in between may come out either way and are merely counted.
      const bool inside = x >= 14 && x < 26 && y >= 14 && y < 26;
      const bool far = x < 6 || x >= 34 || y < 6 || y >= 34;
      if (inside) {
        ASSERT_EQ(out.at(x, y), (ColorBgra{200, 100, 50, 255}));
      }
      if (far) {
        ASSERT_EQ(out.at(x, y), ColorBgra{});
      }
      changed += out.at(x, y) != src.at(x, y);
    }
  EXPECT_GT(changed, 40u);
  EXPECT_NE(render(EffectKind::FrostedGlass, src, frosted(3, 1, 1, 8)).surface(), out);
}

TEST(Pixelate, CellsOfTheSourceGridAveragedFromTheirCorners) {
  const Surface src = random_surface(30, 20, 26);
  // Cell sizes of 1 and below leave the picture as it is.
  EXPECT_EQ(render(EffectKind::Pixelate, src, {std::int32_t{1}}).surface(), src);
  EXPECT_EQ(render(EffectKind::Pixelate, src, {std::int32_t{-3}}).surface(), src);

  // 3 × 2 opaque source, cell 2: columns 0–1 form one cell, column 2 its own.
  Surface s(3, 2);
  s.row_mut(0)[0] = {0, 0, 0, 255};
  s.row_mut(0)[1] = {100, 10, 1, 255};
  s.row_mut(0)[2] = {30, 30, 30, 255};
  s.row_mut(1)[0] = {50, 20, 2, 255};
  s.row_mut(1)[1] = {203, 0, 0, 255};
  s.row_mut(1)[2] = {90, 0, 11, 255};
  const Surface out = render(EffectKind::Pixelate, s, {std::int32_t{2}}).surface();
  for (std::uint32_t y = 0; y < 2; ++y) {
    // Blue is (0 + 100 + 50 + 203) / 4 = 88.25 and green 30 / 4 = 7.5, truncated to 88 and 7.
    EXPECT_EQ(out.at(0, y), (ColorBgra{88, 7, 0, 255}));
    EXPECT_EQ(out.at(1, y), (ColorBgra{88, 7, 0, 255}));
    // The cell's right-hand corners would fall beyond the source, so column 2 serves for both
    // sides: red is (30 + 30 + 11 + 11) / 4 = 20.5, truncated to 20.
    EXPECT_EQ(out.at(2, y), (ColorBgra{60, 15, 20, 255}));
  }
  // A transparent corner carries no colour; all four transparent give zeros.
  Surface t = Surface::filled(4, 4, {9, 9, 9, 0});
  t.row_mut(0)[0] = {40, 80, 120, 255};
  const Surface tout = render(EffectKind::Pixelate, t, {std::int32_t{2}}).surface();
  // One opaque corner of four keeps its colour in full, while alpha is 255 / 4 = 63.75, rounded to
  // 64 where colour would be truncated.
  EXPECT_EQ(tout.at(1, 1), (ColorBgra{40, 80, 120, 64}));
  EXPECT_EQ(tout.at(3, 3), ColorBgra{});
}

}  // namespace
}  // namespace kyr_effects
