#include "kyr_brush/color.hpp"

#include <algorithm>
#include <cmath>

namespace kyr_brush {

const std::array<float, 256>& srgb_to_linear_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double x = i / 255.0;
      t[i] = static_cast<float>(x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return table;
}

namespace {

// The nearest table code by a search of the whole table.
std::uint8_t search_nearest(const std::array<float, 256>& t, float v) {
  const auto i = static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), v) - t.begin());
  if (i == 0) return 0;
  if (i == t.size()) return 255;
  return static_cast<std::uint8_t>(v - t[i - 1] <= t[i] - v ? i - 1 : i);
}

// The nearest code at the start of each of 4096 equal steps of [0, 1]. Neighbouring table entries
// lie more than a step apart (the closest, at the dark end, 1/3295 apart), so within a step the
// nearest code changes at most once: to the next code up.
constexpr std::size_t steps = 4096;

struct Encoder {
  const std::array<float, 256>& t = srgb_to_linear_table();
  std::array<std::uint8_t, steps + 1> step_code{};
};

const Encoder& encoder() {
  static const Encoder e = [] {
    Encoder built;
    for (std::size_t b = 0; b <= steps; ++b) built.step_code[b] = search_nearest(built.t, static_cast<float>(b) / steps);
    return built;
  }();
  return e;
}

}  // namespace

std::uint8_t linear_to_srgb8(float v) {
  if (!(v > 0)) return 0;  // negative and NaN
  v = std::min(v, 1.0f);
  const Encoder& e = encoder();
  // v × 4096 is exact, so the step's start is never above v.
  std::uint8_t code = e.step_code[static_cast<std::size_t>(v * steps)];
  if (code < 255 && v - e.t[code] > e.t[code + 1] - v) ++code;
  return code;
}

LinearColor to_linear(kyr_core::ColorBgra c) {
  const auto& t = srgb_to_linear_table();
  const float a = c.a / 255.0f;
  return {t[c.r] * a, t[c.g] * a, t[c.b] * a, a};
}

kyr_core::ColorBgra from_linear(LinearColor c) {
  if (!(c.a > 1e-6f)) return kyr_core::transparent;
  const auto alpha = static_cast<std::uint8_t>(std::min(std::round(std::min(c.a, 1.0f) * 255.0f), 255.0f));
  return {linear_to_srgb8(c.b / c.a), linear_to_srgb8(c.g / c.a), linear_to_srgb8(c.r / c.a), alpha};
}

}  // namespace kyr_brush
