#pragma once
// The stroke edit's pixel loop as the brush benchmarks stand it in: a plain
// stroke's layer pixels recomputed from the pre-stroke ones after its dabs.

#include <cstdint>

#include "kyr_core/blend.hpp"
#include "kyr_core/color.hpp"

namespace kyr_brush_bench {

// The pixels x0 … x0 + n of a row recomputed from the pre-stroke ones: the
// paint colour over them at each pixel's coverage (the stroke edit's Paint
// mode with alpha blending; pixels without coverage go back unchanged). The
// quotient is taken in single precision: below 2^17 over a divisor of at most
// 255, the rounded quotient never reaches the next whole number, so its floor
// is exact, and the loop vectorises.
inline void paint_row(kyr_core::ColorBgra paint, const std::uint8_t* cover, const kyr_core::ColorBgra* before,
                      kyr_core::ColorBgra* out, std::uint32_t n) {
  const auto* src = reinterpret_cast<const std::uint8_t*>(before);
  auto* dst = reinterpret_cast<std::uint8_t*>(out);
  const std::uint32_t color[3] = {paint.b, paint.g, paint.r};
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t v = cover[i];
    const std::uint32_t da = src[4 * i + 3];
    const std::uint32_t a = v == 255 ? paint.a : kyr_core::mul255(paint.a, v);
    const std::uint32_t b = kyr_core::mul255(255 - a, da);
    const std::uint32_t sum = a + b;
    const float divisor = static_cast<float>(sum > 0 ? sum : 1);
    for (int c = 0; c < 3; ++c) {
      const auto q = static_cast<std::uint32_t>(static_cast<float>(b * src[4 * i + c] + a * color[c]) / divisor);
      dst[4 * i + c] = static_cast<std::uint8_t>(v == 0 ? src[4 * i + c] : (sum == 0 ? 0 : q));
    }
    dst[4 * i + 3] = static_cast<std::uint8_t>(v == 0 ? da : sum);
  }
}

}  // namespace kyr_brush_bench
