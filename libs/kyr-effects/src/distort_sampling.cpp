/*
 * Supplies the sub-pixel offsets for supersampling and turns sampled points into byte pixels.
 * Points inside the source take the float path through premultiplied_to_pixel; the others go to a
 * fixed-point sampler picked by edge mode.
 */
#include "distort_sampling.hpp"

#include "kyr_core/check.hpp"

namespace kyr_effects::detail {

namespace {

// Rounded half away from zero, then clamped to 0 … 255 (not a number gives 0).
std::uint8_t rounded_byte(float v) {
  // The negated test catches not-a-number; with the next line it keeps the integer conversion in
  // range.
  if (!(v >= 0.5f)) return 0;
  if (v >= 254.5f) return 255;
  const auto whole = static_cast<std::int32_t>(v);
  return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f));
}

}  // namespace

std::vector<SampleOffset> supersample_offsets(std::uint32_t n) {
  KYR_CHECK(n <= max_sample_order, "sample grid too large");
  const std::uint32_t count = n * n;
  if (count <= 1) return {SampleOffset{}};
  std::vector<SampleOffset> offsets(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Dividing by count + 1 keeps f strictly between 0 and 1. For n = 2, y is -0.3, -0.1, 0.1, 0.3
    // and x is -0.1, 0.3, -0.3, 0.1.
    const double f = static_cast<double>(i + 1) / static_cast<double>(count + 1);
    const double fn = f * n;
    offsets[i] = {static_cast<float>((fn - std::trunc(fn)) - 0.5), static_cast<float>(f - 0.5)};
  }
  return offsets;
}

ColorBgra premultiplied_to_pixel(kyr_core::PremulSum sum) {
  if (!(sum.a > 0)) return {};
  return {rounded_byte(sum.b / sum.a), rounded_byte(sum.g / sum.a), rounded_byte(sum.r / sum.a), rounded_byte(sum.a)};
}

ColorBgra sample_with_edge(const Surface& s, float x, float y, EdgeMode mode) {
  const auto w = static_cast<float>(s.width()), h = static_cast<float>(s.height());
  // A coordinate that is not a number fails this test and is left to the edge samplers.
  if (x >= 0 && x <= w - 1 && y >= 0 && y <= h - 1)
    return premultiplied_to_pixel(float_bilinear(s, x + 0.5f, y + 0.5f));
  switch (mode) {
    case EdgeMode::Clamp:
      return sample_bilinear_clamped(s, x, y);
    case EdgeMode::Reflect:
      return sample_bilinear_clamped(s, reflect_coordinate(x, w), reflect_coordinate(y, h));
    case EdgeMode::Wrap:
      break;
  }
  return sample_bilinear_wrapped(s, x, y);
}

}  // namespace kyr_effects::detail
