// The mip levels the texture maker makes on the processor.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ui/canvas/gl_textures.hpp"

namespace brelva::ui::canvas {
namespace {

// One RGBA texel per value, all four channels that value.
std::vector<std::uint8_t> grey_texels(const std::vector<std::uint8_t>& values) {
  std::vector<std::uint8_t> rgba;
  for (const std::uint8_t v : values) rgba.insert(rgba.end(), {v, v, v, v});
  return rgba;
}

TEST(HalfMipLevel, EachTexelIsTheRoundedMeanOfTheTwoByTwoAboveIt) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    // Row by row, one value per texel: width * height in `above`, and in `below` half of each
    // side, rounded down but at least 1.
    std::vector<std::uint8_t> above, below;
  };
  // In the single-row case the row counts twice: (0 + 255 + 0 + 255) / 4 = 127.5, so 128;
  // truncating would give 127.
  const Case cases[] = {
      {"2 x 2 to 1 x 1, rounded half up", 2, 2, {0, 1, 1, 0}, {1}},
      {"4 x 2 to 2 x 1", 4, 2, {0, 4, 100, 200, 8, 12, 100, 200}, {6, 150}},
      {"an odd last column is left out", 3, 2, {10, 20, 255, 30, 40, 255}, {25}},
      {"a row of 1 is repeated", 4, 1, {0, 255, 10, 20}, {128, 15}},
      {"a column of 1 is repeated", 1, 4, {0, 255, 10, 20}, {128, 15}},
      {"1 x 1 stays", 1, 1, {77}, {77}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing whole vectors checks the level's size too.
    EXPECT_EQ(half_mip_level(grey_texels(c.above), c.width, c.height), grey_texels(c.below));
  }
}

// Grey texels can't show channels being mixed up, so these differ: red is (4 + 8 + 12 + 16) / 4 =
// 10, alpha 10 / 4 = 2.5, rounded to 3.
TEST(HalfMipLevel, ChannelsStayApart) {
  const std::vector<std::uint8_t> above = {4, 0, 255, 1, 8, 0, 255, 2, 12, 0, 255, 3, 16, 0, 255, 4};
  EXPECT_EQ(half_mip_level(above, 2, 2), (std::vector<std::uint8_t>{10, 0, 255, 3}));
}

}  // namespace
}  // namespace brelva::ui::canvas
