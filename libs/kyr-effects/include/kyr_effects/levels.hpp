#pragma once
// The two tone-mapping values that Levels and Curves carry in place of ordinary
// parameters, and the byte tables built from them. Channels are numbered in
// pixel byte order: 0 blue, 1 green, 2 red.

#include <array>
#include <cstdint>
#include <vector>

namespace kyr_effects {

using ByteTable = std::array<std::uint8_t, 256>;

// The luminance every adjustment uses: (7471·b + 38470·g + 19595·r) >> 16; the
// weights add up to 65,536, so the result is 0 … 255.
constexpr std::uint8_t luma(std::uint32_t b, std::uint32_t g, std::uint32_t r) {
  return static_cast<std::uint8_t>((7471 * b + 38470 * g + 19595 * r) >> 16);
}

// Input black and white points, output values for them, and an exponent, per
// channel. Default-constructed it is the identity.
struct LevelsConfig {
  std::array<std::uint8_t, 3> in_low{0, 0, 0};
  std::array<std::uint8_t, 3> in_high{255, 255, 255};
  std::array<std::uint8_t, 3> out_low{0, 0, 0};
  std::array<std::uint8_t, 3> out_high{255, 255, 255};
  std::array<float, 3> gamma{1.0f, 1.0f, 1.0f};

  static LevelsConfig identity() { return {}; }

  // Every channel has out_high ≥ out_low, in_high > in_low and a gamma ≥ 0 (not NaN).
  bool is_usable() const;

  friend bool operator==(const LevelsConfig&, const LevelsConfig&) = default;
};

// One table per channel: blue, green, red.
using LevelTables = std::array<ByteTable, 3>;
LevelTables level_table(const LevelsConfig& config);

enum class CurveMode : std::uint8_t { Luminosity, Rgb };

struct CurvePoint {
  std::uint8_t input = 0;
  std::uint8_t output = 0;
  friend constexpr bool operator==(CurvePoint, CurvePoint) = default;
};

// In Rgb mode the three lists are the red, green and blue curves, in that
// order; in Luminosity mode only the first is used. Default-constructed every
// list is (0, 0), (255, 255) in Luminosity mode: the identity.
struct CurvesConfig {
  CurveMode mode = CurveMode::Luminosity;
  std::array<std::vector<CurvePoint>, 3> points{{{{0, 0}, {255, 255}}, {{0, 0}, {255, 255}}, {{0, 0}, {255, 255}}}};

  friend bool operator==(const CurvesConfig&, const CurvesConfig&) = default;
};

// The spline through the points sampled at 0 … 255, rounded and clamped. No
// point is the identity; one point is its output everywhere.
ByteTable curve_table(const std::vector<CurvePoint>& points);

}  // namespace kyr_effects
