#include <gtest/gtest.h>

#include <limits>

#include "blur_sampled.hpp"
#include "kyr_core/cpu.hpp"
#include "pixel_cases.hpp"

namespace kyr_effects {
namespace {

using test::gray;
using test::PixelCase;
using test::uniform;

// Column 0 and row 0 red, the rest opaque black.
Surface red_edges() {
  Surface s = Surface::filled(16, 12, gray(0));
  for (std::uint32_t x = 0; x < 16; ++x) s.row_mut(0)[x] = {0, 0, 255, 255};
  for (std::uint32_t y = 0; y < 12; ++y) s.row_mut(y)[0] = {0, 0, 255, 255};
  return s;
}

// Left half opaque black, right half opaque white.
Surface black_white_halves() {
  Surface s = Surface::filled(40, 9, gray(0));
  for (std::uint32_t y = 0; y < 9; ++y)
    for (std::uint32_t x = 20; x < 40; ++x) s.row_mut(y)[x] = gray(255);
  return s;
}

class SampledBlurPixels : public testing::TestWithParam<PixelCase> {};

TEST_P(SampledBlurPixels, WorkedValues) { test::expect_pixels(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SampledBlurPixels,
    testing::Values(
        // The centre of a 16 × 12 source with offset (0, 0) is (8, 6): every
        // sample is the pixel itself, translucent or not.
        PixelCase{"zoom_centre_keeps_its_value",
                  EffectKind::ZoomBlur,
                  [] {
                    Surface s = test::random_surface(16, 12, 21);
                    s.row_mut(6)[8] = {10, 20, 30, 40};
                    return s;
                  },
                  {std::int32_t{100}, VectorValue{0, 0}},
                  {{{8, 6}, {10, 20, 30, 40}}}},
        // Offset (−1, −1) puts the centre on the top-left corner.
        PixelCase{"zoom_offset_moves_the_centre",
                  EffectKind::ZoomBlur,
                  [] {
                    Surface s = test::random_surface(16, 12, 22);
                    s.row_mut(0)[0] = {1, 2, 3, 4};
                    return s;
                  },
                  {std::int32_t{60}, VectorValue{-1, -1}},
                  {{{0, 0}, {1, 2, 3, 4}}}},
        // Turned samples never come from column 0 or row 0.
        PixelCase{"radial_skips_column_and_row_0",
                  EffectKind::RadialBlur,
                  red_edges,
                  {90.0, VectorValue{0, 0}, std::int32_t{2}},
                  {{{1, 1}, gray(0)}, {{5, 1}, gray(0)}, {{1, 5}, gray(0)}, {{15, 11}, gray(0)}}},
        PixelCase{"motion_uniform_opaque_unchanged",
                  EffectKind::MotionBlur,
                  uniform(30, 20, {12, 34, 56, 255}),
                  {25.0, true, std::int32_t{10}},
                  {{{0, 0}, {12, 34, 56, 255}}, {{15, 10}, {12, 34, 56, 255}}, {{29, 19}, {12, 34, 56, 255}}}},
        // Not centred, angle 0: the samples lie to the left, so the white side
        // darkens next to the border and the black side stays black.
        PixelCase{"motion_left_samples",
                  EffectKind::MotionBlur,
                  black_white_halves,
                  {0.0, false, std::int32_t{10}},
                  {{{19, 4}, gray(0)},
                   {{5, 4}, gray(0)},
                   {{30, 4}, gray(255)},
                   {{39, 4}, gray(255)},
                   {{20, 4}, gray(21)},
                   {{25, 4}, gray(138)}}},
        // Four fragments at distance 1 are the four neighbours; the first lies
        // to the left. Top middle: left and right transparent, below white,
        // above outside: alpha 255 / 3, colour white.
        PixelCase{"fragment_four_neighbours",
                  EffectKind::FragmentBlur,
                  test::white_dot(3, 3, 1, 1),
                  {std::int32_t{4}, std::int32_t{1}, 0.0},
                  {{{1, 0}, gray(255, 85)}, {{0, 1}, gray(255, 85)}, {{1, 1}, {}}, {{0, 0}, {}}}},
        // Every sample of a 3 × 3 at distance 8 lies outside.
        PixelCase{"fragment_all_outside",
                  EffectKind::FragmentBlur,
                  uniform(3, 3, gray(200)),
                  {std::int32_t{4}, std::int32_t{8}, 0.0},
                  {{{0, 0}, {}}, {{1, 1}, {}}}}),
    test::case_name);

TEST(SampledBlurs, NeutralValuesCopyTheRectangle) {
  const Surface src = test::random_surface(23, 17, 30);
  EXPECT_EQ(test::render(EffectKind::ZoomBlur, src, {std::int32_t{0}, VectorValue{0.5, 0.5}}).surface(), src);
  EXPECT_EQ(test::render(EffectKind::RadialBlur, src, {0.0, VectorValue{0.5, 0.5}, std::int32_t{3}}).surface(), src);
  const RectI part{4, 3, 11, 9};
  EXPECT_EQ(test::render(EffectKind::RadialBlur, src, {0.0}, test::RenderArgs().over(part)).surface(),
            src.copy_rect(part));
}

TEST(RadialBlur, PixelsOfColumnZeroStillCountThemselves) {
  const Surface out = test::render(EffectKind::RadialBlur, red_edges(), {90.0, VectorValue{0, 0}}).surface();
  for (std::uint32_t y = 0; y < 12; ++y) EXPECT_GT(out.at(0, y).r, 0) << y;
  for (std::uint32_t x = 0; x < 16; ++x) EXPECT_GT(out.at(x, 0).r, 0) << x;
}

TEST(FragmentBlur, DistanceZeroKeepsTheSourceButNotTheColourOfTransparentPixels) {
  Surface src = test::random_surface(20, 14, 31);
  src.row_mut(3)[4].a = 0;
  src.row_mut(9)[11].a = 0;
  Surface expected = src;
  for (ColorBgra& p : expected.pixels_mut())
    if (p.a == 0) p = {};
  EXPECT_EQ(test::render(EffectKind::FragmentBlur, src, {std::int32_t{7}, std::int32_t{0}, 33.0}).surface(), expected);
}

// The step count m = q²·(q² + 30) is divided into the turn; a quality below
// the dialog's 1 (a missing or mistyped value reads as 0) would divide by 0.
TEST(RadialBlur, QualityOutsideOneToFiveIsClamped) {
  const Surface src = test::random_surface(24, 18, 32);
  const auto with_quality = [&](ParamValue q) {
    return test::render(EffectKind::RadialBlur, src, {40.0, VectorValue{0.2, -0.3}, q}).surface();
  };
  const Surface q1 = with_quality(std::int32_t{1}), q5 = with_quality(std::int32_t{5});
  EXPECT_NE(q1, q5);
  EXPECT_EQ(with_quality(std::int32_t{0}), q1);
  EXPECT_EQ(with_quality(std::int32_t{-9}), q1);
  EXPECT_EQ(with_quality(true), q1);  // another kind reads as 0
  EXPECT_EQ(test::render(EffectKind::RadialBlur, src, {40.0, VectorValue{0.2, -0.3}}).surface(), q1);
  EXPECT_EQ(with_quality(std::int32_t{6}), q5);
  EXPECT_EQ(with_quality(std::numeric_limits<std::int32_t>::max()), q5);
}

TEST(MotionBlur, OffsetsFollowDistanceAndCentring) {
  const std::vector<detail::MotionOffset> centred = detail::motion_offsets(0, true, 10);
  ASSERT_EQ(centred.size(), 16u);  // (3 · 10 + 3) / 2
  EXPECT_FLOAT_EQ(centred.front().x, 5);
  EXPECT_FLOAT_EQ(centred.back().x, -5);
  const std::vector<detail::MotionOffset> trailing = detail::motion_offsets(90, false, 4);
  ASSERT_EQ(trailing.size(), 7u);
  EXPECT_EQ(trailing.front().x, 0);
  EXPECT_EQ(trailing.front().y, 0);
  EXPECT_NEAR(trailing.back().y, 4, 1e-5);  // angle 90 samples below the pixel
  EXPECT_EQ(detail::motion_offsets(10, true, 0).size(), 1u);
  EXPECT_EQ(detail::motion_offsets(10, true, -5).size(), 1u);
}

// The fast rows against the plain ones on random pixels, for rectangles
// that start anywhere and widths that leave partial vectors.
TEST(SampledBlurs, FastRowsMatchThePlainRows) {
  if (!kyr_core::cpu_features().avx2) GTEST_SKIP() << "no AVX2 in use";
  const Surface src = test::random_surface(75, 41, 33);
  for (const auto& [x, width] :
       {std::pair<std::uint32_t, std::uint32_t>{0, 75}, {3, 29}, {70, 5}, {1, 8}, {9, 1}, {2, 33}, {40, 16}}) {
    std::vector<ColorBgra> plain(width), fast(width);
    for (const std::int32_t amount : {10, 100, -37}) {
      const detail::ZoomPlan plan = detail::zoom_plan(src, x, width, amount, 0.3, -0.45);
      for (std::uint32_t y = 0; y < 41; y += 5) {
        detail::zoom_row_plain(src, plan, y, plain);
        detail::zoom_row_avx2(src, plan, y, fast);
        ASSERT_EQ(fast, plain) << "zoom " << amount << " x " << x << " y " << y;
      }
    }
    for (const detail::RadialPlan plan :
         {detail::RadialPlan{75 << 15, 41 << 15, 136, 16, 0}, detail::RadialPlan{3 << 16, 40 << 16, 31, 13212, 85232},
          detail::RadialPlan{-(9 << 16), 20 << 16, 351, -300, 43}}) {
      for (std::uint32_t y = 0; y < 41; y += 7) {
        detail::radial_row_plain(src, plan, x, y, plain);
        detail::radial_row_avx2(src, plan, x, y, fast);
        ASSERT_EQ(fast, plain) << "radial s " << plan.s << " x " << x << " y " << y;
        if (!kyr_core::cpu_features().avx512f) continue;
        std::ranges::fill(fast, ColorBgra{1, 2, 3, 4});
        detail::radial_row_avx512(src, plan, x, y, fast);
        ASSERT_EQ(fast, plain) << "radial 512 s " << plan.s << " x " << x << " y " << y;
      }
    }
    for (const auto& [angle, distance] : {std::pair{25.0, 10}, {-90.0, 3}, {133.7, 37}, {0.0, 1}}) {
      const std::vector<detail::MotionOffset> offsets = detail::motion_offsets(angle, angle > 0, distance);
      for (std::uint32_t y = 0; y < 41; y += 4) {
        detail::motion_row_plain(src, offsets, x, y, plain);
        detail::motion_row_avx2(src, offsets, x, y, fast);
        ASSERT_EQ(fast, plain) << "motion " << angle << " x " << x << " y " << y;
      }
    }
  }
}

}  // namespace
}  // namespace kyr_effects
