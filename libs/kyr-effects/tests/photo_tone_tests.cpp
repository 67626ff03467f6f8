/*
 * Checks the sRGB lookup tables, then Vignette, Soften Portrait and Glow. Pixels worked out by
 * hand go through test::expect_pixels, while the whole-image tests render a random surface and
 * compare it with the input itself, with expected_portrait, which recomputes the portrait pixel by
 * pixel, or with a direct call of glow_composite. The comparisons are exact, so a change in
 * rounding or in the order of the layers can fail them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kyr_core/blend.hpp"
#include "kyr_effects/blur.hpp"
#include "kyr_effects/util.hpp"
#include "pixel_cases.hpp"
#include "srgb.hpp"

namespace kyr_effects {
namespace {

using test::gray;
using test::PixelCase;
using test::uniform;
using test::with_pixel;

TEST(SrgbTables, DecodingThenEncodingGivesEveryByteBack) {
  const auto& decode = detail::srgb_to_linear_lut();
  const auto& encode = detail::linear_to_srgb_lut();
  EXPECT_EQ(decode[0], 0.0);
  EXPECT_EQ(decode[255], 1.0);
  EXPECT_EQ(encode[0], 0);
  EXPECT_EQ(encode[65535], 255);
  // Rounding to the nearest index matters most in the darks: byte 1 decodes to about 0.000304,
  // which lands at 19.89 and so at index 20, where truncation would pick 19.
  for (std::size_t v = 0; v < 256; ++v)
    ASSERT_EQ(encode[static_cast<std::size_t>(std::lround(decode[v] * 65535))], v) << v;
}

class PhotoTonePixels : public testing::TestWithParam<PixelCase> {};

TEST_P(PhotoTonePixels, WorkedValues) { test::expect_pixels(GetParam()); }

// The selection case samples the falloff along a row with a reach of 5 pixels: 200 is still 199
// one pixel from the centre, 62 at four pixels, and 0 at exactly five, so the radius itself
// already counts as beyond. Alpha keeps its value throughout, even where the colour goes black.
INSTANTIATE_TEST_SUITE_P(Cases, PhotoTonePixels,
                         testing::Values(
                             // 20 × 14: the centre is (10, 7), and Radius 0.5 reaches 0.5 · 20 = 10 pixels.
                             PixelCase{"vignette_centre_keeps_its_value",
                                       EffectKind::Vignette,
                                       [] {
                                         // The surroundings are random, so the expected colour can
                                         // come from nowhere but the pixel at the centre itself.
                                         return with_pixel(test::random_surface(20, 14, 50), 10, 7, {3, 130, 250, 17});
                                       },
                                       {VectorValue{0, 0}, 0.5, 1.0},
                                       {{{10, 7}, {3, 130, 250, 17}}}},
                             PixelCase{"vignette_density_1_is_black_beyond_the_radius",
                                       EffectKind::Vignette,
                                       uniform(20, 14, {90, 160, 230, 77}),
                                       {VectorValue{0, 0}, 0.5, 1.0},
                                       {{{0, 0}, {0, 0, 0, 77}}, {{0, 7}, {0, 0, 0, 77}}, {{19, 13}, {0, 0, 0, 77}}}},
                             // Density 0.5 beyond the radius halves the linear light: 255 → 188, 128 → 92, 10 → 5.
                             PixelCase{"vignette_half_density_in_linear_light",
                                       EffectKind::Vignette,
                                       uniform(20, 14, {255, 128, 10, 255}),
                                       {VectorValue{0, 0}, 0.5, 0.5},
                                       {{{0, 0}, {188, 92, 5, 255}}, {{10, 7}, {255, 128, 10, 255}}}},
                             // The centre and the radius follow the selection bounds (20, 10, 10, 10):
                             // centre (25, 15), reach 5 pixels.
                             PixelCase{"vignette_follows_the_selection",
                                       EffectKind::Vignette,
                                       uniform(40, 30, gray(200)),
                                       {VectorValue{0, 0}, 0.5, 1.0},
                                       {{{25, 15}, gray(200)},
                                        {{20, 15}, gray(0)},
                                        {{10, 15}, gray(0)},
                                        {{24, 15}, gray(199)},
                                        {{21, 15}, gray(62)}},
                                       test::RenderArgs().selecting({20, 10, 10, 10})},
                             // Center (1, −1) puts the centre on the top-right corner of the bounds.
                             PixelCase{"vignette_center_at_a_corner",
                                       EffectKind::Vignette,
                                       uniform(20, 14, gray(200)),
                                       {VectorValue{1, -1}, 0.5, 1.0},
                                       {{{19, 0}, gray(200)}, {{15, 0}, gray(174)}, {{0, 13}, gray(0)}}},
                             // Warmth 20 on (10, 200, 250): luma 193, tint (154, 193, 231), then the
                             // source laid over it with Overlay.
                             PixelCase{"soften_portrait_warmth_20",
                                       EffectKind::SoftenPortrait,
                                       uniform(12, 10, {10, 200, 250, 255}),
                                       {std::int32_t{5}, std::int32_t{0}, std::int32_t{20}},
                                       {{{6, 5}, {61, 228, 254, 255}}, {{0, 0}, {61, 228, 254, 255}}}}),
                         test::case_name);

// The centre is off the middle and the result must match byte for byte, so any trip through linear
// light has to be lossless.
TEST(Vignette, DensityZeroCopies) {
  const Surface src = test::random_surface(31, 17, 51);
  EXPECT_EQ(test::render(EffectKind::Vignette, src, {VectorValue{0.3, 0.1}, 1.0, 0.0}).surface(), src);
}

// Softness 0 blurs nothing, so each pixel is the source (through the tone
// table) laid over its own warm gray tint.
Surface expected_portrait(const Surface& src, std::int32_t lighting, std::int32_t warmth) {
  // Contrast moves against lighting at half the size, and the integer division truncates towards
  // zero: lighting −7 gives contrast 3, and 13 gives −6.
  const BrightnessContrastTable table = brightness_contrast_table(lighting, -(lighting / 2));
  const float w = static_cast<float>(warmth) / 100;
  Surface out(src.width(), src.height());
  for (std::uint32_t y = 0; y < src.height(); ++y) {
    for (std::uint32_t x = 0; x < src.width(); ++x) {
      const ColorBgra s = src.at(x, y);
      // The luma comes from the source before the tone table is applied; only the upper layer is
      // tone-mapped.
      const std::uint8_t l = luma(s.b, s.g, s.r);
      // The product is capped before the cast, as luma 250 at factor 1.2 would give 300. The cast
      // truncates: 1.2 · 193 = 231.6 becomes 231.
      const auto scaled = [&](float f) { return static_cast<std::uint8_t>(std::min(f * l, 255.0f)); };
      // In blue, green, red order: warmth lowers blue and raises red by the same factor, while
      // green stays at the luma.
      const ColorBgra tint{scaled(1 - w), l, scaled(1 + w), s.a};
      // The tint is the lower layer, and Overlay picks its formula by that layer, so swapping the
      // two changes the result. For source blue 10 over tint 154, the bright branch gives 255 − 2
      // · 101 · 245 / 255, about 61.
      out.row_mut(y)[x] = kyr_core::blend_pixel(kyr_core::BlendMode::Overlay, tint, map_color(table, s), 255);
    }
  }
  return out;
}

// Softness has to stay 0 here, because expected_portrait does not blur. The odd lightings −7 and
// 13 test the truncated halving, and the pair 0, 0 still lays the source over a gray tint.
TEST(SoftenPortrait, TintAndToneTable) {
  const Surface src = test::random_surface(25, 19, 52);
  for (const auto& [lighting, warmth] : {std::pair{0, 0}, {0, 20}, {-7, 10}, {13, 4}, {20, 0}}) {
    EXPECT_EQ(
        test::render(EffectKind::SoftenPortrait, src, {std::int32_t{0}, std::int32_t{lighting}, std::int32_t{warmth}})
            .surface(),
        expected_portrait(src, lighting, warmth))
        << lighting << " " << warmth;
  }
}

// Tests how the effect passes its three values on, not how a glow looks: both sides end in the
// same composite, so swapped or altered parameters show up as a difference.
TEST(Glow, IsTheGlowCompositeWithTheUsersValues) {
  const Surface src = test::random_surface(33, 21, 53);
  const RenderEnv env{{0, 0, 33, 21}, {}, {}};
  std::atomic<bool> cancel{false};
  for (const auto& [radius, brightness, contrast] : {std::tuple{6, 10, 10}, {1, -100, 100}, {20, 55, -30}}) {
    // The context spans the whole 33 × 21 surface, to match the full render it is compared with,
    // and cancel stays false throughout.
    const RenderContext context{src, {}, env, cancel, 0, 0, 33, 21, nullptr};
    EXPECT_EQ(test::render(EffectKind::Glow, src, {radius, brightness, contrast}).surface(),
              *glow_composite(context, radius, brightness, contrast));
  }
  // Pins the defaults as radius 6, brightness 10 and contrast 10, so changing one in the parameter
  // list means changing it here too.
  const RenderContext context{src, {}, env, cancel, 0, 0, 33, 21, nullptr};
  EXPECT_EQ(
      test::render(EffectKind::Glow, src, default_param_values(effect_by_id(EffectKind::Glow).params())).surface(),
      *glow_composite(context, 6, 10, 10));
}

}  // namespace
}  // namespace kyr_effects
