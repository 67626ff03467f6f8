#include <gtest/gtest.h>

#include "pixel_cases.hpp"

namespace kyr_effects {
namespace {

using test::gray;
using test::PixelCase;
using test::uniform;

class InkSketchPixels : public testing::TestWithParam<PixelCase> {};

TEST_P(InkSketchPixels, WorkedValues) { test::expect_pixels(GetParam()); }

// Inside a uniform area the filter sums to twice the value; the wash of an
// opaque uniform area at Coloring 50 is the value screened with itself.
INSTANTIATE_TEST_SUITE_P(Cases, InkSketchPixels,
                         testing::Values(
                             // 128 screened with itself is 192; edge 255 beats the highest threshold (252).
                             PixelCase{"mid_gray_is_never_ink",
                                       EffectKind::InkSketch,
                                       uniform(9, 9, gray(128)),
                                       {std::int32_t{99}, std::int32_t{50}},
                                       {{{4, 4}, gray(192)}, {{0, 0}, gray(192)}, {{8, 8}, gray(192)}}},
                             PixelCase{"black_is_always_ink",
                                       EffectKind::InkSketch,
                                       uniform(9, 9, gray(0)),
                                       {std::int32_t{0}, std::int32_t{50}},
                                       {{{4, 4}, gray(0)}, {{0, 0}, gray(0)}}},
                             // Edge 200 is inked at threshold 252 where all 25 taps exist; near the
                             // border the missing taps raise the filter's weight sum and the edge
                             // value saturates, leaving the wash (100 screened with itself: 161).
                             PixelCase{"border_sees_other_edge_values",
                                       EffectKind::InkSketch,
                                       uniform(9, 9, gray(100)),
                                       {std::int32_t{99}, std::int32_t{50}},
                                       {{{4, 4}, gray(0)},
                                        {{2, 2}, gray(0)},
                                        {{6, 6}, gray(0)},
                                        {{0, 0}, gray(161)},
                                        {{4, 1}, gray(161)},
                                        {{4, 7}, gray(161)},
                                        {{1, 4}, gray(161)}}},
                             // Coloring 0: the threshold table turns blur intensities of 28 and up
                             // white and lower ones black before the screen.
                             PixelCase{"coloring_0_below_28",
                                       EffectKind::InkSketch,
                                       uniform(9, 9, gray(27)),
                                       {std::int32_t{0}, std::int32_t{0}},
                                       {{{4, 4}, gray(27)}}},
                             PixelCase{"coloring_0_at_28",
                                       EffectKind::InkSketch,
                                       uniform(9, 9, gray(28)),
                                       {std::int32_t{0}, std::int32_t{0}},
                                       {{{4, 4}, gray(255)}}},
                             // Ink outline 0 inks only edge value 0; only the low 8 bits of the
                             // value count (256 + 99 reads as 99).
                             PixelCase{"ink_outline_0",
                                       EffectKind::InkSketch,
                                       uniform(9, 9, gray(1)),
                                       {std::int32_t{0}, std::int32_t{50}},
                                       {{{4, 4}, gray(2)}, {{0, 0}, gray(2)}}},
                             PixelCase{"ink_outline_low_bits",
                                       EffectKind::InkSketch,
                                       uniform(9, 9, gray(100)),
                                       {std::int32_t{256 + 99}, std::int32_t{50}},
                                       {{{4, 4}, gray(0)}, {{0, 0}, gray(161)}}}),
                         test::case_name);

TEST(InkSketch, ResultIsOpaqueWhateverTheSourceAlpha) {
  const Surface src = test::random_surface(40, 30, 11);
  const Surface out = test::render(EffectKind::InkSketch, src, {std::int32_t{50}, std::int32_t{50}}).surface();
  for (const ColorBgra p : out.pixels()) ASSERT_EQ(p.a, 255);
}

TEST(InkSketch, CountsBothPassesOfEveryRow) {
  const Surface src = test::random_surface(20, 17, 12);
  EXPECT_EQ(test::render(EffectKind::InkSketch, src, {}).rows_counted, 34u);
}

}  // namespace
}  // namespace kyr_effects
