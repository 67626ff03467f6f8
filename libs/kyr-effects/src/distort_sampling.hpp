#pragma once
// How the distortions read their source: source pixel (i, j) sits at the
// integer point (i, j); each output pixel takes one or more samples at
// sub-pixel offsets and averages them. Two 16.16 fixed-point bilinear samplers
// (clamped to the edges and wrapped around them), the edge behaviours for
// points outside the source, and the alpha-weighted sample average.

#include <cmath>
#include <cstdint>
#include <vector>

#include "kyr_core/color.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_core/warp.hpp"

namespace kyr_effects::detail {

using kyr_core::ColorBgra;
using kyr_core::Surface;

// What a sampler does with a point outside the source; also the order of the
// "Edge behavior" choice.
enum class EdgeMode : std::uint8_t { Clamp, Reflect, Wrap };

struct SampleOffset {
  float x = 0;
  float y = 0;
  friend constexpr bool operator==(SampleOffset, SampleOffset) = default;
};

// The largest sample-grid order any effect asks for (Tile Reflection at its
// highest quality).
inline constexpr std::uint32_t max_sample_order = 6;

// n · n offsets in [−0.5, 0.5)² on a rotated grid whose rows are all distinct;
// the single offset (0, 0) when n · n ≤ 1. n is at most max_sample_order.
std::vector<SampleOffset> supersample_offsets(std::uint32_t n);

// Pixels from the four-float bilinear sum of the core sampler: each colour
// divided by the alpha and rounded half away from zero, clamped; transparent
// black when the alpha is not above 0.
ColorBgra premultiplied_to_pixel(kyr_core::PremulSum sum);

// The fixed-point bilinear blend of four taps around (x, y) for a point whose
// floor is (x0, y0) and fraction (fx, fy), with taps x0/x1 and y0/y1 already
// resolved to columns and rows of the source.
inline ColorBgra blend_taps(const Surface& s, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1,
                            float fx, float fy) {
  // Each weight is a float product truncated; the last one takes the rest.
  const auto w00 = static_cast<std::uint64_t>((1 - fx) * (1 - fy) * 65536.0f);
  const auto w10 = static_cast<std::uint64_t>(fx * (1 - fy) * 65536.0f);
  const auto w01 = static_cast<std::uint64_t>((1 - fx) * fy * 65536.0f);
  const std::uint64_t w11 = 65536 - w00 - w10 - w01;
  const auto top = s.row(y0), bottom = s.row(y1);
  const ColorBgra p00 = top[x0], p10 = top[x1], p01 = bottom[x0], p11 = bottom[x1];
  const std::uint64_t a00 = w00 * p00.a, a10 = w10 * p10.a, a01 = w01 * p01.a, a11 = w11 * p11.a;
  const std::uint64_t t = a00 + a10 + a01 + a11;
  const std::uint64_t alpha = (t + 32768) >> 16;
  if (alpha == 0) return {};
  const auto channel = [&](std::uint8_t c00, std::uint8_t c10, std::uint8_t c01, std::uint8_t c11) {
    return static_cast<std::uint8_t>((a00 * c00 + a10 * c10 + a01 * c01 + a11 * c11) / t);
  };
  return {channel(p00.b, p10.b, p01.b, p11.b), channel(p00.g, p10.g, p01.g, p11.g),
          channel(p00.r, p10.r, p01.r, p11.r), static_cast<std::uint8_t>(alpha)};
}

// Bilinear at (x, y) with the point clamped into the source first; a
// coordinate that is not a number reads as 0. The source is not empty.
inline ColorBgra sample_bilinear_clamped(const Surface& s, float x, float y) {
  const auto clamp_axis = [](float v, std::uint32_t size, std::uint32_t& i0, std::uint32_t& i1) {
    const float last = static_cast<float>(size - 1);
    v = std::isnan(v) ? 0.0f : (v < 0 ? 0.0f : (v > last ? last : v));
    const float f = std::floor(v);
    const auto i = static_cast<std::uint32_t>(f);
    i0 = i < size ? i : size - 1;
    i1 = i + 1 < size ? i + 1 : size - 1;
    return v - f;
  };
  std::uint32_t x0, x1, y0, y1;
  const float fx = clamp_axis(x, s.width(), x0, x1);
  const float fy = clamp_axis(y, s.height(), y0, y1);
  return blend_taps(s, x0, x1, y0, y1, fx, fy);
}

// Bilinear at (x, y) on the source repeated in both directions: a point
// between the last and the first column blends the two. A coordinate that is
// not a number (or infinite) reads as 0.
inline ColorBgra sample_bilinear_wrapped(const Surface& s, float x, float y) {
  const auto wrap_axis = [](float v, std::uint32_t size, std::uint32_t& i0, std::uint32_t& i1) {
    const auto fsize = static_cast<float>(size);
    v = std::fmod(v, fsize);
    if (v < 0) v += fsize;
    if (std::isnan(v)) v = 0;
    // v now lies in [0, size]; size itself is column 0 again.
    const float f = std::floor(v);
    auto i = static_cast<std::uint32_t>(f);
    if (i >= size) i -= size;
    i0 = i;
    i1 = i + 1 == size ? 0 : i + 1;
    return v - f;
  };
  std::uint32_t x0, x1, y0, y1;
  const float fx = wrap_axis(x, s.width(), x0, x1);
  const float fy = wrap_axis(y, s.height(), y0, y1);
  return blend_taps(s, x0, x1, y0, y1, fx, fy);
}

// The coordinate mirrored at 0 and at `size` (not size − 1) with period
// 2 · size, computed with one exact remainder instead of stepping by the
// period, so that far-off or infinite coordinates cost no more than near ones.
// Infinite and not-a-number coordinates come back not a number, which the
// clamped sampler reads as 0.
inline float reflect_coordinate(float v, float size) {
  const float r = std::fmod(std::fabs(v), 2 * size);
  return r <= size ? r : size - (r - size);
}

// One sample: inside the source the core's float sampler with rounding; outside
// it the fixed-point samplers, by edge mode.
ColorBgra sample_with_edge(const Surface& s, float x, float y, EdgeMode mode);

// Alpha-weighted sums of the samples of one output pixel.
struct SampleSums {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t g = 0;
  std::uint64_t r = 0;

  void add(ColorBgra p) {
    a += p.a;
    b += std::uint64_t{p.b} * p.a;
    g += std::uint64_t{p.g} * p.a;
    r += std::uint64_t{p.r} * p.a;
  }
  // The average over k samples: alpha the plain mean, colour weighted by alpha.
  ColorBgra average(std::uint64_t k) const {
    const auto alpha = static_cast<std::uint8_t>(a / k);
    if (a == 0) return {0, 0, 0, alpha};
    return {static_cast<std::uint8_t>(b / a), static_cast<std::uint8_t>(g / a), static_cast<std::uint8_t>(r / a),
            alpha};
  }
};

}  // namespace kyr_effects::detail
