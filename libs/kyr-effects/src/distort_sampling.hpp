#pragma once
// How the distortions read their source: source pixel (i, j) sits at the
// integer point (i, j); each output pixel takes one or more samples at
// sub-pixel offsets and averages them. Two 16.16 fixed-point bilinear samplers
// (clamped to the edges and wrapped around them), the edge behaviours for
// points outside the source, and the alpha-weighted sample average.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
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

// A quotient of integers below 2^53 whose true value is at most 255 and whose
// divisor is below 2^26, truncated: the rounded double quotient cannot cross
// an integer, so this is the integer division, only cheaper.
inline std::uint32_t small_quotient(std::uint64_t num, std::uint64_t den) {
  return static_cast<std::uint32_t>(static_cast<double>(num) / static_cast<double>(den));
}

// The fixed-point bilinear blend of four taps, for a point whose taps are
// columns x0, x1 and rows y0, y1 of the source and whose fraction is (fx, fy).
inline ColorBgra blend_taps(const Surface& s, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1,
                            float fx, float fy) {
  // Each weight is a float product truncated; the last one takes the rest.
  const auto w00 = static_cast<std::uint32_t>((1 - fx) * (1 - fy) * 65536.0f);
  const auto w10 = static_cast<std::uint32_t>(fx * (1 - fy) * 65536.0f);
  const auto w01 = static_cast<std::uint32_t>((1 - fx) * fy * 65536.0f);
  const std::uint32_t w11 = 65536 - w00 - w10 - w01;
  const ColorBgra* pixels = s.pixels().data();
  const std::size_t width = s.width();
  const ColorBgra* top = pixels + y0 * width;
  const ColorBgra* bottom = pixels + y1 * width;
  const ColorBgra p00 = top[x0], p10 = top[x1], p01 = bottom[x0], p11 = bottom[x1];
  if (p00.a == p10.a && p00.a == p01.a && p00.a == p11.a && p00.a != 0) {
    // One alpha a for all four (opaque areas): the sums are a times the
    // unweighted ones and the weights add up to 65536, so each quotient is
    // the weighted channel sum shifted, and the alpha is a itself.
    const auto channel = [&](std::uint32_t c00, std::uint32_t c10, std::uint32_t c01, std::uint32_t c11) {
      return static_cast<std::uint8_t>((w00 * c00 + w10 * c10 + w01 * c01 + w11 * c11) >> 16);
    };
    return {channel(p00.b, p10.b, p01.b, p11.b), channel(p00.g, p10.g, p01.g, p11.g),
            channel(p00.r, p10.r, p01.r, p11.r), p00.a};
  }
  // Weighted alphas below 2^24, weighted channel sums below 2^32.
  const std::uint32_t a00 = w00 * p00.a, a10 = w10 * p10.a, a01 = w01 * p01.a, a11 = w11 * p11.a;
  const std::uint32_t t = a00 + a10 + a01 + a11;
  const std::uint32_t alpha = (t + 32768) >> 16;
  if (alpha == 0) return {};
  const auto channel = [&](std::uint32_t c00, std::uint32_t c10, std::uint32_t c01, std::uint32_t c11) {
    return static_cast<std::uint8_t>(small_quotient(a00 * c00 + a10 * c10 + a01 * c01 + a11 * c11, t));
  };
  return {channel(p00.b, p10.b, p01.b, p11.b), channel(p00.g, p10.g, p01.g, p11.g), channel(p00.r, p10.r, p01.r, p11.r),
          static_cast<std::uint8_t>(alpha)};
}

// The core's float bilinear sampler (pixel centres at i + 0.5), with the same
// arithmetic step for step, inline so that the sampling loops keep it in
// registers: taps outside the source and taps of weight ≤ 0 add nothing.
inline kyr_core::PremulSum float_bilinear(const Surface& s, float x, float y) {
  const std::uint32_t width = s.width(), height = s.height();
  const float u = x - 0.5f, v = y - 0.5f;
  if (!(u >= -1.0f) || !(double{u} < width) || !(v >= -1.0f) || !(double{v} < height)) return {};
  const std::int64_t i = u < 0 ? -1 : static_cast<std::int64_t>(u);
  const std::int64_t j = v < 0 ? -1 : static_cast<std::int64_t>(v);
  const float fx = u - static_cast<float>(i), fy = v - static_cast<float>(j);
  const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
  kyr_core::PremulSum sum;
  const auto add = [&](float w, ColorBgra p) {
    const float wa = w * static_cast<float>(p.a);
    sum.b += wa * static_cast<float>(p.b);
    sum.g += wa * static_cast<float>(p.g);
    sum.r += wa * static_cast<float>(p.r);
    sum.a += wa;
  };
  const ColorBgra* pixels = s.pixels().data();
  if (i >= 0 && j >= 0 && i + 1 < width && j + 1 < height) {
    const ColorBgra* top = pixels + static_cast<std::size_t>(j) * width + i;
    const ColorBgra* bottom = top + width;
    add(w00, top[0]);
    add(w10, top[1]);
    add(w01, bottom[0]);
    add(w11, bottom[1]);
    return sum;
  }
  const auto tap = [&](std::int64_t tx, std::int64_t ty, float w) {
    if (w <= 0 || tx < 0 || ty < 0 || tx >= width || ty >= height) return;
    add(w, pixels[static_cast<std::size_t>(ty) * width + tx]);
  };
  tap(i, j, w00);
  tap(i + 1, j, w10);
  tap(i, j + 1, w01);
  tap(i + 1, j + 1, w11);
  return sum;
}

// Bilinear at (x, y) with the point clamped into the source first; a
// coordinate that is not a number reads as 0. The source is not empty.
inline ColorBgra sample_bilinear_clamped(const Surface& s, float x, float y) {
  const auto clamp_axis = [](float v, std::uint32_t size, std::uint32_t& i0, std::uint32_t& i1) {
    const float last = static_cast<float>(size - 1);
    v = std::isnan(v) ? 0.0f : (v < 0 ? 0.0f : (v > last ? last : v));
    // v ≥ 0: truncation is the floor.
    const auto i = static_cast<std::uint32_t>(v);
    const auto f = static_cast<float>(i);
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
    // Within one period of the source the remainder is exact without fmod.
    if (v >= 0 && v < fsize) {
    } else if (v < 0 && v > -fsize) {
      v += fsize;
    } else if (v >= fsize && v < 2 * fsize) {
      v -= fsize;
    } else {
      v = std::fmod(v, fsize);
      if (v < 0) v += fsize;
      if (std::isnan(v)) v = 0;
    }
    // v now lies in [0, size], where truncation is the floor; size itself is
    // column 0 again.
    auto i = static_cast<std::uint32_t>(v);
    const auto f = static_cast<float>(i);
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
    return {static_cast<std::uint8_t>(small_quotient(b, a)), static_cast<std::uint8_t>(small_quotient(g, a)),
            static_cast<std::uint8_t>(small_quotient(r, a)), alpha};
  }
};

struct SamplePoint {
  float x = 0;
  float y = 0;
};

// The most sample points placed ahead of sampling: enough to keep many
// memory reads in flight, few enough for their lines to stay in cache.
inline constexpr std::size_t max_run_points = 256;

// One output row of a supersampling warp in runs of pixels: first every sample
// point of a run, by place_run(first, end, points) for the columns [first, end)
// (pixel by pixel, each pixel's samples in order), with their source lines
// requested; then
// the samples, by sample(point), averaged per pixel.
template <typename PlaceRun, typename Sample>
void supersample_runs(std::span<ColorBgra> out, std::uint32_t samples, PlaceRun&& place_run, Sample&& sample) {
  std::array<SamplePoint, max_run_points> points;
  const std::size_t run = std::max<std::size_t>(1, max_run_points / samples);
  for (std::size_t start = 0; start < out.size(); start += run) {
    const std::size_t end = std::min(out.size(), start + run);
    const std::span<SamplePoint> placed(points.data(), (end - start) * samples);
    place_run(start, end, placed);
    std::size_t k = 0;
    for (std::size_t i = start; i < end; ++i) {
      SampleSums sums;
      for (std::uint32_t j = 0; j < samples; ++j) sums.add(sample(points[k++]));
      out[i] = sums.average(samples);
    }
  }
}

// The same with the points placed one at a time, by place(column, sample index).
template <typename Place, typename Sample>
void supersample_row(std::span<ColorBgra> out, std::uint32_t samples, Place&& place, Sample&& sample) {
  supersample_runs(
      out, samples,
      [&](std::size_t start, std::size_t end, std::span<SamplePoint> points) {
        std::size_t k = 0;
        for (std::size_t i = start; i < end; ++i)
          for (std::uint32_t j = 0; j < samples; ++j) points[k++] = place(i, j);
      },
      sample);
}

}  // namespace kyr_effects::detail
