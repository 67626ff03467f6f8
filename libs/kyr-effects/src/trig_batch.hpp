#pragma once
// Trigonometry for many arguments at once, for distortions whose positions go
// through the library's tangent, sine and cosine and are then rounded to
// floats.
//
// Only the floats count, so an estimate of the double with a known error bound
// gives the same float whenever every double within the bound rounds to one
// float; where it does not (about once in ten million), or the argument is out
// of the estimate's range, the library function decides. On processors with
// AVX2 the estimates are computed four at a time; elsewhere the library
// functions are used directly.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kyr_effects::detail {

// Whether every double within `error` of v rounds to the same float as v.
// Zero, tiny, huge, infinite and not-a-number values never qualify.
inline bool rounds_alike(double v, double error) {
  const auto f = static_cast<float>(v);
  if (!(std::fabs(f) >= 0x1p-100f && std::fabs(f) <= 0x1p100f)) return false;
  const auto bits = std::bit_cast<std::uint32_t>(f);
  // The midpoints between f and its two neighbours, exact in double.
  const double m1 = (static_cast<double>(std::bit_cast<float>(bits - 1)) + f) * 0.5;
  const double m2 = (static_cast<double>(std::bit_cast<float>(bits + 1)) + f) * 0.5;
  const double lo = m1 < m2 ? m1 : m2, hi = m1 < m2 ? m2 : m1;
  return v - error > lo && v + error < hi;
}

// out[i] = static_cast<float>(std::tan(static_cast<double>(in[i]))).
void tan_to_float_many(const float* in, float* out, std::size_t n);

// An absolute bound on how far sincos_many's values may lie from the
// library's, with a wide margin.
inline constexpr double sincos_many_error = 1e-14;

// Sine and cosine of x[i] within sincos_many_error of std::sin and std::cos.
void sincos_many(const double* x, double* sine, double* cosine, std::size_t n);

// Whether the four-at-a-time estimates are in use on this processor.
bool trig_batch_vectorized();

}  // namespace kyr_effects::detail
