/*
 * Checks Sharpen against a slow reference and both Sharpen and RedEyeRemoval against worked
 * pixels. The reference fills a new histogram for every pixel, so it carries no state from one
 * window to the next and shows up errors in a sliding one. Both sides must agree byte for byte,
 * which makes the rank, the clamp and the truncation in the reference part of the contract. The
 * last test compares a partial render with the same region of a whole one.
 */
#include <gtest/gtest.h>

#include "disc_histogram.hpp"
#include "pixel_cases.hpp"
#include "support.hpp"

namespace kyr_effects {
namespace {

using test::random_surface;
using test::render;
using test::with_pixel;

// Sharpen computed per pixel from a freshly filled disc with the plain search.
Surface sharpen_reference(const Surface& src, std::int32_t radius) {
  const std::vector<std::int32_t> widths = detail::disc_half_widths(radius);
  Surface out(src.width(), src.height());
  const std::int64_t w = src.width(), h = src.height();
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      detail::DiscHistogram hist;
      for (std::int64_t dy = -radius; dy <= radius; ++dy) {
        // Rows and columns outside the source are skipped, not replaced by edge pixels, so windows
        // near the border hold fewer pixels and the rank shrinks with them.
        if (y + dy < 0 || y + dy >= h) continue;
        const std::int64_t hw = widths[static_cast<std::size_t>(std::abs(dy))];
        for (std::int64_t dx = -hw; dx <= hw; ++dx)
          if (x + dx >= 0 && x + dx < w)
            hist.add(src.at(static_cast<std::uint32_t>(x + dx), static_cast<std::uint32_t>(y + dy)));
      }
      // The rank is rounded down: a full disc of radius 2 holds 5 + 2·5 + 2·3 = 21 pixels, which
      // gives rank 10.
      const std::int64_t rank = hist.count * 50 / 100;
      const ColorBgra p = src.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      const auto channel = [&](const detail::Bins& bins, std::uint8_t c) {
        // Moves the channel away from the median by half their difference. With c = 100 and m =
        // 101 that is 99.5, truncated to 99. The clamp comes first because an out-of-range double
        // must not be cast to a byte.
        const double m = detail::histogram_percentile(bins, rank).value;
        return static_cast<std::uint8_t>(std::clamp(c - 0.5 * (m - c), 0.0, 255.0));
      };
      out.row_mut(static_cast<std::uint32_t>(y))[static_cast<std::size_t>(x)] = {
          channel(hist.blue, p.b), channel(hist.green, p.g), channel(hist.red, p.r), channel(hist.alpha, p.a)};
    }
  return out;
}

TEST(Sharpen, SlidingWindowMatchesAFreshDiscPerPixel) {
  Surface src = random_surface(37, 21, 11);
  // Smooth stretches too, where the median cursor moves little.
  for (std::uint32_t y = 0; y < 21; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) src.row_mut(y)[x] = {static_cast<std::uint8_t>(x * 3), 100, 7, 255};
  // At radius 20 the disc reaches all 21 rows from any pixel, so windows cut off at both top and
  // bottom are covered too.
  for (const std::int32_t amount : {1, 2, 5, 12, 20})
    EXPECT_EQ(render(EffectKind::Sharpen, src, {amount}).surface(), sharpen_reference(src, amount)) << amount;
  // Opaque areas, whose windows keep no alpha bins, next to translucent ones.
  Surface opaque = src;
  // Only the first 15 rows become opaque, so windows near row 15 mix opaque and translucent pixels
  // on the right side and the change between the two is tested.
  for (std::uint32_t y = 0; y < 15; ++y)
    for (ColorBgra& p : opaque.row_mut(y)) p.a = 255;
  for (const std::int32_t amount : {1, 3, 6})
    EXPECT_EQ(render(EffectKind::Sharpen, opaque, {amount}).surface(), sharpen_reference(opaque, amount)) << amount;
}

// Worked values: one pixel of a render of a small source.
class SharpenAndRedEyeWorked : public testing::TestWithParam<test::PixelCase> {};

TEST_P(SharpenAndRedEyeWorked, Pixel) { test::expect_pixels(GetParam()); }

Surface flat_source(ColorBgra p, std::uint32_t w = 11, std::uint32_t h = 11) { return Surface::filled(w, h, p); }

// A flat 255 stays 255 because the percentile search ends there and cannot report v + 1. The
// treated red values agree with 0.299 R + 0.587 G + 0.114 B times the percentage: for red 200 with
// green and blue 40, 87.84 · 0.9 = 79.06, truncated to 79.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharpenAndRedEyeWorked,
    testing::Values(
        // The median of a flat window reports v + 1: v − 0.5 truncates to v − 1.
        test::one_pixel("sharpen_flat_drops_by_one", EffectKind::Sharpen, {std::int32_t{2}},
                        flat_source({1, 100, 254, 255}), 5, 5, {0, 99, 253, 255}),
        test::one_pixel("sharpen_flat_zero_stays", EffectKind::Sharpen, {std::int32_t{2}}, flat_source({0, 0, 0, 0}), 5,
                        5, {0, 0, 0, 0}),
        test::one_pixel("sharpen_corner_quarter_disc", EffectKind::Sharpen, {std::int32_t{3}},
                        flat_source({10, 20, 30, 255}), 0, 0, {9, 19, 29, 255}),
        // A translucent pixel among opaque ones: median 255, so 1.5 · 100 − 127.5.
        test::one_pixel("sharpen_lowers_a_lone_alpha", EffectKind::Sharpen, {std::int32_t{2}},
                        with_pixel(flat_source({10, 20, 30, 255}), 5, 5, {10, 20, 30, 100}), 5, 5, {9, 19, 29, 22}),
        test::one_pixel("red_eye_gray_unchanged", EffectKind::RedEyeRemoval, {std::int32_t{0}, std::int32_t{90}},
                        flat_source({120, 120, 120, 200}), 3, 3, {120, 120, 120, 200}),
        test::one_pixel("red_eye_worked", EffectKind::RedEyeRemoval, {std::int32_t{70}, std::int32_t{90}},
                        flat_source({40, 40, 200, 255}), 3, 3, {40, 40, 79, 255}),
        test::one_pixel("red_eye_keeps_alpha", EffectKind::RedEyeRemoval, {std::int32_t{70}, std::int32_t{90}},
                        flat_source({40, 40, 200, 17}), 3, 3, {40, 40, 79, 17}),
        test::one_pixel("red_eye_tolerance_100_spares_100", EffectKind::RedEyeRemoval,
                        {std::int32_t{100}, std::int32_t{90}}, flat_source({40, 100, 200, 255}), 3, 3,
                        {40, 100, 200, 255}),
        test::one_pixel("red_eye_tolerance_100_treats_above", EffectKind::RedEyeRemoval,
                        {std::int32_t{100}, std::int32_t{100}}, flat_source({40, 20, 200, 255}), 3, 3,
                        {40, 20, 76, 255}),
        // Saturation (200 − 150) / 200 · 255 = 63 is not above 100.
        test::one_pixel("red_eye_unsaturated_spared", EffectKind::RedEyeRemoval, {std::int32_t{10}, std::int32_t{90}},
                        flat_source({150, 150, 200, 255}), 3, 3, {150, 150, 200, 255}),
        test::one_pixel("red_eye_out_of_range_percentage_caps", EffectKind::RedEyeRemoval,
                        {std::int32_t{0}, std::int32_t{1000}}, flat_source({40, 40, 200, 255}), 3, 3,
                        {40, 40, 255, 255})),
    test::case_name);

TEST(Sharpen, NearTheBorderOnlySourcePixelsCount) {
  // A bright column just outside the target rectangle still takes part.
  Surface src = flat_source({50, 50, 50, 255}, 12, 12);
  for (std::uint32_t y = 0; y < 12; ++y) src.row_mut(y)[6] = {250, 250, 250, 255};
  // At radius 2 the pixels in columns 4 and 5 reach column 6, which the rectangle leaves out. The
  // window has to end at the edges of the source, not of the rectangle, or the part would differ
  // from the whole depending on how a render is split.
  const Surface part =
      render(EffectKind::Sharpen, src, {std::int32_t{2}}, test::RenderArgs().over({0, 0, 6, 12})).surface();
  const Surface whole = render(EffectKind::Sharpen, src, {std::int32_t{2}}).surface();
  EXPECT_EQ(part, whole.copy_rect({0, 0, 6, 12}));
}

}  // namespace
}  // namespace kyr_effects
