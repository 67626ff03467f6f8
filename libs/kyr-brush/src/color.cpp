#include "kyr_brush/color.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "srgb_codec.hpp"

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

// The least v in [low, high] (both non-negative) for which the nearest-code test moves `code` up,
// or 2 when none does; the test is false up to some v and true from there on.
float code_up_threshold(const std::array<float, 256>& t, std::uint8_t code, float low, float high) {
  if (code == 255) return 2.0f;
  const auto up = [&](float v) { return v - t[code] > t[code + 1] - v; };
  if (!up(high)) return 2.0f;
  // Non-negative floats are ordered as their bit patterns.
  auto lo = std::bit_cast<std::uint32_t>(low), hi = std::bit_cast<std::uint32_t>(high);
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (up(std::bit_cast<float>(mid))) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return std::bit_cast<float>(lo);
}

}  // namespace

namespace detail {

const SrgbEncoder& srgb_encoder() {
  static const SrgbEncoder e = [] {
    SrgbEncoder built;
    built.table = &srgb_to_linear_table();
    for (std::size_t b = 0; b <= srgb_steps; ++b) {
      built.step_code[b] = search_nearest(*built.table, static_cast<float>(b) / srgb_steps);
      // The step holds the v with floor(v × 4096) = b, up to 1.
      const float low = static_cast<float>(b) / srgb_steps;
      const float high = b == srgb_steps ? 1.0f : std::nextafter(static_cast<float>(b + 1) / srgb_steps, 0.0f);
      const float threshold = code_up_threshold(*built.table, built.step_code[b], low, high);
      std::uint32_t place = 0xFFFFFF;
      if (b == 0) {
        built.first_step_threshold = threshold;
      } else if (threshold <= high) {
        place = std::bit_cast<std::uint32_t>(threshold) - std::bit_cast<std::uint32_t>(low);
      }
      built.step_entry[b] = built.step_code[b] | place << 8;
    }
    return built;
  }();
  return e;
}

}  // namespace detail

std::uint8_t linear_to_srgb8(float v) { return detail::encode_srgb8(detail::srgb_encoder(), v); }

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
