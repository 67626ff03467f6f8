/*
 * Checks the two blurs that average over a disc: Unfocus, a plain mean of the pixels in the disc,
 * and Surface Blur, which weighs each pixel by how near its value is to the centre's. The disc's
 * half widths are tested first, then single pixels worked out by hand, then the limits: far apart
 * values, radii larger than the image or the dialog allows, and settings that leave nothing to
 * average.
 */
#include <gtest/gtest.h>

#include "blur_disc.hpp"
#include "pixel_cases.hpp"

namespace kyr_effects {
namespace {

using test::gray;
using test::PixelCase;
using test::uniform;

// Entry y is the half width of the rows y above and below the centre, so radius r gives r + 1
// entries and -1 gives none. The listed widths are the largest x with x² + y² at most r · (r + 1):
// for radius 4 and y = 3, x² may be up to 20 - 9 = 11, which gives 3.
TEST(DiscWidths, KnownDiscs) {
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(detail::disc_widths(-1), V{});
  EXPECT_EQ(detail::disc_widths(0), (V{0}));
  EXPECT_EQ(detail::disc_widths(1), (V{1, 1}));
  EXPECT_EQ(detail::disc_widths(2), (V{2, 2, 1}));
  EXPECT_EQ(detail::disc_widths(3), (V{3, 3, 2, 1}));
  EXPECT_EQ(detail::disc_widths(4), (V{4, 4, 4, 3, 2}));
  EXPECT_EQ(detail::disc_widths(6), (V{6, 6, 6, 5, 5, 4, 2}));
}

class DiscBlurPixels : public testing::TestWithParam<PixelCase> {};

TEST_P(DiscBlurPixels, WorkedValues) { test::expect_pixels(GetParam()); }

// Each case names a few pixels by {x, y} with the colour expected there; {} is a fully transparent
// pixel. In the half transparent case 200 · 128 / 255 = 100.4 gives 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscBlurPixels,
    testing::Values(PixelCase{"unfocus_opaque_uniform",
                              EffectKind::UnfocusBlur,
                              uniform(12, 9, {200, 100, 50, 255}),
                              {std::int32_t{4}},
                              {{{6, 4}, {200, 100, 50, 255}}, {{0, 0}, {200, 100, 50, 255}}}},
                    // The colour is the mean of value · alpha / 255, not divided by the mean alpha.
                    PixelCase{"unfocus_half_transparent_uniform",
                              EffectKind::UnfocusBlur,
                              uniform(12, 9, {200, 100, 50, 128}),
                              {std::int32_t{3}},
                              {{{6, 4}, {100, 50, 25, 128}}, {{11, 8}, {100, 50, 25, 128}}}},
                    // Radius 1 is the 3 × 3 square: 65025 / (255 · 9) = 28, alpha 255 / 9 = 28.
                    PixelCase{"unfocus_radius_1_square",
                              EffectKind::UnfocusBlur,
                              test::white_dot(11, 11, 5, 5),
                              {std::int32_t{1}},
                              {{{5, 5}, gray(28, 28)}, {{6, 6}, gray(28, 28)}, {{4, 6}, gray(28, 28)}, {{7, 5}, {}}}},
                    // Radius 2: half widths 2, 2, 1, 21 pixels; (2, 1) is inside the disc, (2, 2) is not.
                    PixelCase{"unfocus_radius_2_disc",
                              EffectKind::UnfocusBlur,
                              test::white_dot(11, 11, 5, 5),
                              {std::int32_t{2}},
                              {{{5, 5}, gray(12, 12)}, {{7, 6}, gray(12, 12)}, {{6, 7}, gray(12, 12)}, {{7, 7}, {}}}},
                    // At a corner the radius-1 window holds 4 pixels.
                    PixelCase{"unfocus_clipped_at_corner",
                              EffectKind::UnfocusBlur,
                              [] {
                                // The mean divides by the pixels that lie inside the source: 255 /
                                // 4 gives 63 at the corner, while (1, 1) has its full window and
                                // gets 255 / 9 = 28.
                                Surface s(6, 6);
                                s.row_mut(0)[0] = gray(255);
                                return s;
                              },
                              {std::int32_t{1}},
                              {{{0, 0}, gray(63, 63)}, {{1, 1}, gray(28, 28)}}},
                    // 100, 110, 100 in one row, threshold 15 (step 6.4, Q = 40): distance 10
                    // weighs f[10] = 191 against 255 for the pixel's own value.
                    PixelCase{"surface_blur_weighs_near_values",
                              EffectKind::SurfaceBlur,
                              [] {
                                // The left pixel becomes (100 · 255 + 110 · 191) / 446 = 104.3,
                                // the middle one (110 · 255 + 2 · 100 · 191) / 637 = 104.0. The
                                // alphas differ to show that they do not enter the weights and
                                // that each pixel keeps its own.
                                Surface s(3, 1);
                                s.row_mut(0)[0] = gray(100);
                                s.row_mut(0)[1] = gray(110, 77);
                                s.row_mut(0)[2] = gray(100, 9);
                                return s;
                              },
                              {std::int32_t{1}, std::int32_t{15}},
                              {{{0, 0}, gray(104)}, {{1, 0}, gray(104, 77)}, {{2, 0}, gray(104, 9)}}},
                    // f[39] = 5 still counts; f[40] = 0 does not.
                    PixelCase{"surface_blur_cut_off_39",
                              EffectKind::SurfaceBlur,
                              [] {
                                // (100 · 255 + 139 · 5) / 260 = 100.75, which rounds to 101, so
                                // even the smallest weight shows in the result.
                                Surface s(2, 1);
                                s.row_mut(0)[0] = gray(100);
                                s.row_mut(0)[1] = gray(139);
                                return s;
                              },
                              {std::int32_t{1}, std::int32_t{15}},
                              {{{0, 0}, gray(101)}}},
                    PixelCase{"surface_blur_cut_off_40",
                              EffectKind::SurfaceBlur,
                              [] {
                                Surface s(2, 1);
                                s.row_mut(0)[0] = gray(100);
                                s.row_mut(0)[1] = gray(140);
                                return s;
                              },
                              {std::int32_t{1}, std::int32_t{15}},
                              {{{0, 0}, gray(100)}, {{1, 0}, gray(140)}}}),
    test::case_name);

TEST(SurfaceBlur, FarApartValuesAndAlphaAreKept) {
  // A checkerboard of 0 and 255: every other value is further than Q = 40 away.
  Surface board(16, 12);
  // Pixels of the other colour get weight 0, so each pixel averages only values equal to its own
  // and comes out unchanged.
  for (std::uint32_t y = 0; y < 12; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) board.row_mut(y)[x] = gray((x + y) % 2 ? 255 : 0);
  EXPECT_EQ(test::render(EffectKind::SurfaceBlur, board, {std::int32_t{6}, std::int32_t{15}}).surface(), board);

  const Surface src = test::random_surface(30, 20, 4);
  const Surface out = test::render(EffectKind::SurfaceBlur, src, {std::int32_t{5}, std::int32_t{60}}).surface();
  for (std::size_t i = 0; i < out.pixels().size(); ++i) ASSERT_EQ(out.pixels()[i].a, src.pixels()[i].a);
}

TEST(DiscBlurs, LargeRadii) {
  // From W + H on, every window is the whole source.
  const Surface src = test::random_surface(9, 7, 5);
  // W + H is 16 here, so radius 16 is the reference for both blurs, and the largest 32-bit radius
  // must give the same image without overflowing.
  for (const EffectKind kind : {EffectKind::UnfocusBlur, EffectKind::SurfaceBlur}) {
    const Surface whole = test::render(kind, src, {std::int32_t{16}, std::int32_t{50}}).surface();
    EXPECT_EQ(test::render(kind, src, {std::int32_t{40}, std::int32_t{50}}).surface(), whole);
    EXPECT_EQ(test::render(kind, src, {std::numeric_limits<std::int32_t>::max(), std::int32_t{50}}).surface(), whole);
  }
  // Past the dialog's largest radius the radius stops growing.
  const Surface big = test::random_surface(230, 6, 7);
  // The image is 230 wide so that even largest + 20 does not reach across it from the border; an
  // uncapped radius would therefore change the result.
  for (const auto& [kind, largest] : {std::pair{EffectKind::UnfocusBlur, 200}, {EffectKind::SurfaceBlur, 100}}) {
    const Surface capped = test::render(kind, big, {std::int32_t{largest}, std::int32_t{50}}).surface();
    EXPECT_EQ(test::render(kind, big, {std::int32_t{largest + 20}, std::int32_t{50}}).surface(), capped);
    // Shows that the radius still matters at this size; otherwise the equality above would hold
    // without any cap.
    EXPECT_NE(test::render(kind, big, {std::int32_t{largest - 20}, std::int32_t{50}}).surface(), capped);
  }
}

// With an empty disc or all weights 0 there is no total to divide by, so each blur needs a defined
// answer of its own.
TEST(DiscBlurs, DegenerateValues) {
  const Surface src = test::random_surface(9, 7, 6);
  // No disc at all: Unfocus has no pixels to average, Surface Blur keeps the source.
  EXPECT_EQ(test::render(EffectKind::UnfocusBlur, src, {std::int32_t{-3}}).surface(), Surface(9, 7));
  EXPECT_EQ(test::render(EffectKind::SurfaceBlur, src, {std::int32_t{-3}, std::int32_t{15}}).surface(), src);
  // A threshold of 0 or below has no weight anywhere.
  for (const std::int32_t t : {0, -7, std::numeric_limits<std::int32_t>::min()})
    EXPECT_EQ(test::render(EffectKind::SurfaceBlur, src, {std::int32_t{4}, t}).surface(), src) << t;
}

}  // namespace
}  // namespace kyr_effects
