#include <gtest/gtest.h>

#include <cmath>

#include "kyr_brush/coverage.hpp"
#include "kyr_core/debug_print.hpp"

namespace kyr_brush {
namespace {

using kyr_core::ColorBgra;

PositionedMask solid(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, std::uint8_t value = 255) {
  return {std::vector<std::uint8_t>(std::size_t{w} * h, value), x, y, w, h};
}

CoverageParams accumulate(float rate, float ceiling, std::optional<ColorBgra> color = std::nullopt) {
  return {true, color, rate, ceiling};
}

TEST(CoverageMap, AccumulationRules) {
  struct Case {
    const char* what;
    std::vector<std::pair<CoverageParams, std::uint8_t>> masks;  // params and mask value, all on one pixel
    std::uint16_t expected;
  };
  const Case cases[] = {
      {"wash overlap stays at the opacity", {{accumulate(1, 0.5f), 255}, {accumulate(1, 0.5f), 255}}, 32768},
      {"build-up overlap reaches 0.75", {{accumulate(0.5f, 1), 255}, {accumulate(0.5f, 1), 255}}, 49152},
      {"pencil", {{CoverageParams{}, 255}}, 65535},
      {"maximum keeps the larger", {{CoverageParams{}, 200}, {CoverageParams{}, 100}}, 200 * 257},
      {"half a mask at full rate", {{accumulate(1, 1), 128}}, 32896},  // 65535 · 128/255 rounded
      {"negative rate adds nothing", {{accumulate(-1, 1), 255}}, 0},
      {"rate above 1 counts as 1", {{accumulate(4, 2), 255}}, 65535},
      {"zero mask adds nothing", {{accumulate(1, 1), 0}}, 0},
  };
  for (const Case& c : cases) {
    CoverageMap map(10, 10, std::nullopt);
    for (const auto& [params, value] : c.masks) map.add(solid(3, 3, 1, 1, value), params);
    EXPECT_EQ(map.at(3, 3), c.expected) << c.what;
  }
}

TEST(CoverageMap, WashOfTenFaintDabs) {
  CoverageMap map(4, 4, std::nullopt);
  for (int i = 0; i < 10; ++i) map.add(solid(0, 0, 4, 4), accumulate(0.1f, 1));
  EXPECT_NEAR(map.at(2, 2) / 65535.0, 1 - std::pow(0.9, 10), 1e-4);
  std::uint8_t row[4];
  map.read_row(0, 1, row);
  for (const std::uint8_t b : row) EXPECT_EQ(b, map.at(2, 2) >> 8);
}

TEST(CoverageMap, ClipsToTheTargetAndSpansTiles) {
  CoverageMap map(300, 200, std::nullopt);
  EXPECT_TRUE(map.add(solid(-50, -50, 20, 20), {}).is_empty());
  EXPECT_TRUE(map.add(solid(300, 0, 20, 20), {}).is_empty());
  EXPECT_TRUE(map.add(PositionedMask{}, {}).is_empty());

  // A large patterned mask over several tiles, partly outside the target.
  PositionedMask big{{}, -10, 50, 290, 170};
  big.bytes.resize(std::size_t{big.w} * big.h);
  for (std::size_t i = 0; i < big.bytes.size(); ++i) big.bytes[i] = std::uint8_t(i * 7 % 251);
  EXPECT_EQ(map.add(big, {}), (kyr_core::RectI{0, 50, 280, 150}));
  for (std::int32_t y = 0; y < 200; ++y) {
    std::vector<std::uint8_t> row(300);
    map.read_row(0, y, row);
    for (std::int32_t x = 0; x < 300; ++x) {
      const bool inside = x < 280 && y >= 50;
      const std::uint8_t m = inside ? big.bytes[std::size_t(y - 50) * big.w + std::size_t(x + 10)] : 0;
      ASSERT_EQ(map.at(x, y), m * 257) << x << "," << y;
      ASSERT_EQ(row[std::size_t(x)], m) << x << "," << y;
    }
  }
  map.clear();
  EXPECT_EQ(map.at(100, 100), 0);
}

TEST(CoverageMap, ColoursAccumulateWithTheCoverage) {
  const ColorBgra red{0, 0, 255, 255}, blue{255, 0, 0, 255}, black{0, 0, 0, 255};
  CoverageMap map(100, 100, black);
  EXPECT_FALSE(map.has_colors());
  // Uncoloured masks make no colour map.
  map.add(solid(0, 0, 2, 2), accumulate(1, 1));
  EXPECT_FALSE(map.has_colors());

  map.add(solid(10, 10, 1, 1), accumulate(0.5f, 1, red));
  ASSERT_TRUE(map.has_colors());
  EXPECT_EQ(map.color_at(10, 10), to_linear(red));  // the first coverage takes the colour whole
  // 32768 → 49152: a third of the way toward blue.
  map.add(solid(10, 10, 1, 1), accumulate(0.5f, 1, blue));
  const LinearColor k = map.color_at(10, 10);
  EXPECT_FLOAT_EQ(k.r, 2.0f / 3);
  EXPECT_FLOAT_EQ(k.b, 1.0f / 3);
  EXPECT_FLOAT_EQ(k.a, 1.0f);

  ColorBgra row[3];
  map.read_color_row(9, 10, row);
  EXPECT_EQ(row[0], black);  // the paint colour where no coloured dab landed
  EXPECT_EQ(row[1], from_linear(k));
  // Far from any colour tile the base colour reads too.
  map.read_color_row(90, 90, std::span(row, 1));
  EXPECT_EQ(row[0], black);

  // Without a paint colour the first coloured mask sets the base.
  CoverageMap other(100, 100, std::nullopt);
  other.add(solid(0, 0, 1, 1), accumulate(1, 1, blue));
  EXPECT_EQ(other.color_at(50, 50), to_linear(blue));
}


// Everything added after a checkpoint goes at roll_back, to the value and the
// colour, in tiles that existed and in tiles it made; the colour map too when
// it came after the checkpoint, and masks added after roll_back stay.
TEST(CoverageMap, RollBackRestoresTheCoverageAndColoursOfTheCheckpoint) {
  const ColorBgra red{0, 0, 255, 255}, blue{255, 0, 0, 255};
  const auto state = [](const CoverageMap& map) {
    std::vector<std::uint16_t> values;
    std::vector<ColorBgra> colors(200);
    for (std::int32_t y = 0; y < 150; ++y) {
      for (std::int32_t x = 0; x < 200; ++x) values.push_back(map.at(x, y));
      if (map.has_colors()) {
        map.read_color_row(0, y, colors);
        for (const ColorBgra c : colors) values.insert(values.end(), {c.b, c.g, c.r, c.a});
      }
    }
    return std::pair{map.has_colors(), values};
  };
  for (const bool colored_before : {false, true}) {
    SCOPED_TRACE(colored_before ? "colours before the checkpoint" : "no colours before the checkpoint");
    CoverageMap map(200, 150, std::nullopt);
    map.add(solid(20, 20, 40, 30, 120), accumulate(0.5f, 1, colored_before ? std::optional(red) : std::nullopt));
    const auto at_checkpoint = state(map);
    map.checkpoint();
    // Over the tile that exists, and on into tiles that do not.
    map.add(solid(30, 25, 120, 100, 200), accumulate(0.7f, 1, blue));
    map.add(solid(10, 10, 20, 20), {});
    ASSERT_NE(state(map), at_checkpoint);
    map.roll_back();
    EXPECT_EQ(state(map), at_checkpoint);
    map.roll_back();
    EXPECT_EQ(state(map), at_checkpoint) << "a second roll_back has no checkpoint";
    map.add(solid(150, 100, 10, 10), {});
    EXPECT_EQ(map.at(155, 105), 65535);
  }
}

}  // namespace
}  // namespace kyr_brush
