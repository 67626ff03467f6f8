#pragma once
// Sampling arithmetic shared by the warp sampler and the resampler, inline so
// that their per-pixel loops keep it in registers.

#include <cstdint>

#include "kyr_core/color.hpp"
#include "kyr_core/warp.hpp"

namespace kyr_core::detail {

// Rounded half away from zero and clamped to 0–255; NaN gives 0. Negative
// values round to 0 or below, so only v ≥ 0.5 can give more than 0.
template <typename Float>
inline std::uint8_t round_byte(Float v) {
  if (!(v >= Float(0.5))) return 0;
  if (v >= Float(254.5)) return 255;
  const auto whole = static_cast<std::int32_t>(v);  // truncation is floor here
  return static_cast<std::uint8_t>(whole + (v - static_cast<Float>(whole) >= Float(0.5)));
}

inline void add_tap(PremulSum& sum, float weight, ColorBgra p) {
  const float wa = weight * static_cast<float>(p.a);
  sum.b += wa * static_cast<float>(p.b);
  sum.g += wa * static_cast<float>(p.g);
  sum.r += wa * static_cast<float>(p.r);
  sum.a += wa;
}

// The four taps around (x − 0.5, y − 0.5) of a width × height image; taps
// outside count as transparent, taps of weight ≤ 0 are skipped.
inline PremulSum bilinear_sum(const ColorBgra* pixels, std::uint32_t width, std::uint32_t height, float x, float y) {
  const float u = x - 0.5f, v = y - 0.5f;
  // Beyond these every tap is outside (and NaN or huge values never reach an
  // integer conversion); the sum of transparent taps is zero.
  if (!(u >= -1.0f) || !(double{u} < width) || !(v >= -1.0f) || !(double{v} < height)) return {};
  const std::int64_t i = u < 0 ? -1 : static_cast<std::int64_t>(u);  // floor
  const std::int64_t j = v < 0 ? -1 : static_cast<std::int64_t>(v);
  const float fx = u - static_cast<float>(i), fy = v - static_cast<float>(j);
  const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
  PremulSum sum;
  if (i >= 0 && j >= 0 && i + 1 < width && j + 1 < height) {
    const ColorBgra* top = pixels + static_cast<std::size_t>(j) * width + i;
    const ColorBgra* bottom = top + width;
    add_tap(sum, w00, top[0]);
    add_tap(sum, w10, top[1]);
    add_tap(sum, w01, bottom[0]);
    add_tap(sum, w11, bottom[1]);
    return sum;
  }
  const auto tap = [&](std::int64_t tx, std::int64_t ty, float w) {
    if (w <= 0 || tx < 0 || ty < 0 || tx >= width || ty >= height) return;
    add_tap(sum, w, pixels[static_cast<std::size_t>(ty) * width + tx]);
  };
  tap(i, j, w00);
  tap(i + 1, j, w10);
  tap(i, j + 1, w01);
  tap(i + 1, j + 1, w11);
  return sum;
}

}  // namespace kyr_core::detail
