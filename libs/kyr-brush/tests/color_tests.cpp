/*
 * Pins the conversion between 8-bit sRGB codes and linear floats, from the 256-entry table through
 * the inverse lookup to whole pixels. The first test ties table entries to the sRGB formula, and
 * the round-trip test then uses the table as its own reference. Most comparisons are exact, so a
 * change in rounding shows up as a failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kyr_brush/color.hpp"
#include "kyr_core/debug_print.hpp"

namespace kyr_brush {
namespace {

TEST(SrgbLinear, TableFollowsTheSrgbCurve) {
  const auto& t = srgb_to_linear_table();
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_EQ(t[255], 1.0f);
  // Code 10 is on the linear toe, 11 on the power curve.
  EXPECT_EQ(t[10], static_cast<float>(10 / 255.0 / 12.92));
  EXPECT_EQ(t[11], static_cast<float>(std::pow((11 / 255.0 + 0.055) / 1.055, 2.4)));
  EXPECT_NEAR(t[128], 0.2158605f, 1e-7f);
  for (int i = 1; i < 256; ++i) EXPECT_LT(t[i - 1], t[i]) << i;
}

TEST(SrgbLinear, EveryCodeRoundTripsAndNeighboursSplitAtTheMidpoint) {
  const auto& t = srgb_to_linear_table();
  for (int k = 0; k < 256; ++k) {
    EXPECT_EQ(linear_to_srgb8(t[k]), k);
    if (k < 255) {
      // The two floats next to the midpoint must fall on different codes, which fixes the rounding
      // threshold to within one float step on either side.
      const float mid = t[k] + (t[k + 1] - t[k]) / 2;
      EXPECT_EQ(linear_to_srgb8(std::nextafter(mid, 0.0f)), k);
      EXPECT_EQ(linear_to_srgb8(std::nextafter(mid, 1.0f)), k + 1);
    }
  }
}

TEST(SrgbLinear, OutOfRangeInput) {
  const std::pair<float, int> cases[] = {{-0.5f, 0},
                                         {-std::numeric_limits<float>::infinity(), 0},
                                         {std::numeric_limits<float>::quiet_NaN(), 0},
                                         {1.5f, 255},
                                         {std::numeric_limits<float>::infinity(), 255},
                                         {1e-30f, 0}};
  for (const auto& [v, code] : cases) EXPECT_EQ(linear_to_srgb8(v), code) << v;
}

TEST(SrgbLinear, PixelsThroughLinearLight) {
  // Opaque pixels come back as they were, every code in every channel.
  for (int v = 0; v < 256; ++v) {
    const auto b = static_cast<std::uint8_t>(v);
    const kyr_core::ColorBgra c{b, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v / 2), 255};
    EXPECT_EQ(from_linear(to_linear(c)), c);
  }
  // Linear colours are premultiplied: full red is 1.0 times alpha 128/255, so r equals a. Going
  // back divides the alpha out again and restores 255.
  const LinearColor half = to_linear({0, 0, 255, 128});
  EXPECT_EQ(half.a, 128 / 255.0f);
  EXPECT_EQ(half.r, half.a);
  EXPECT_EQ(half.g, 0.0f);
  EXPECT_EQ(from_linear(half), (kyr_core::ColorBgra{0, 0, 255, 128}));

  // An alpha of 1e-6 is about 0.0003 of a code and rounds to 0; the whole pixel then becomes
  // transparent and its colour is dropped.
  const LinearColor faint[] = {{0.5f, 0.5f, 0.5f, 1e-6f}, {1, 1, 1, 0}, {0, 0, 0, -1},
                               {0, 0, 0, std::numeric_limits<float>::quiet_NaN()}};
  for (const LinearColor& c : faint) EXPECT_EQ(from_linear(c), kyr_core::transparent);
  // Alpha above 1 saturates.
  EXPECT_EQ(from_linear({2, 2, 2, 2}).a, 255);
}

}  // namespace
}  // namespace kyr_brush
