// Four-at-a-time estimates of tangent, sine and cosine: the argument reduced
// by π/2 in three parts (exact for |x| < 2^19), Taylor series on ±π/4, and
// for the tangent a check that the estimate's float is the library's.
#include "trig_batch.hpp"
#include "kyr_core/cpu.hpp"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kyr_effects::detail {

namespace {

void tan_plain(const float* in, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(std::tan(static_cast<double>(in[i])));
}

void sincos_plain(const double* x, double* sine, double* cosine, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) sine[i] = std::sin(x[i]), cosine[i] = std::cos(x[i]);
}

#if defined(__x86_64__)

// π/2 in parts of 33, 33 and 53 bits: k times each of the first two is exact
// for |k| < 2^19.
constexpr double pio2_1 = 0x1.921fb54400000p+0;
constexpr double pio2_2 = 0x1.0b4611a600000p-34;
constexpr double pio2_3 = 0x1.3198a2e037073p-69;
constexpr double two_over_pi = 0x1.45f306dc9c883p-1;
// Below this the reduction is exact enough.
constexpr double reduction_limit = 0x1p19;

// Taylor coefficients of sin (x³ … x¹⁹) and cos (x² … x²⁰); the next terms lie
// below 10^-21 on |r| ≤ π/4.
constexpr double sin_terms[] = {-0x1.5555555555555p-3,  0x1.1111111111111p-7,   -0x1.a01a01a01a01ap-13,
                                0x1.71de3a556c734p-19,  -0x1.ae64567f544e4p-26, 0x1.6124613a86d09p-33,
                                -0x1.ae7f3e733b81fp-41, 0x1.952c77030ad4ap-49,  -0x1.2f49b46814157p-57};
constexpr double cos_terms[] = {-0x1.0000000000000p-1,  0x1.5555555555555p-5,   -0x1.6c16c16c16c17p-10,
                                0x1.a01a01a01a01ap-16,  -0x1.27e4fb7789f5cp-22, 0x1.1eed8eff8d898p-29,
                                -0x1.93974a8c07c9dp-37, 0x1.ae7f3e733b81fp-45,  -0x1.6827863b97d97p-53,
                                0x1.e542ba4020225p-62};

struct Reduced {
  __m256d sin_r, cos_r;  // sine and cosine of the reduced argument
  __m128i quadrant;      // k, the multiple of π/2 taken off
  __m256d in_range;      // all ones where |x| < 2^19
};

[[gnu::target("avx2,fma")]] inline Reduced reduce(__m256d x) {
  const __m256d abs = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
  // Out-of-range and not-a-number lanes are replaced by 0 and flagged.
  const __m256d in_range = _mm256_cmp_pd(abs, _mm256_set1_pd(reduction_limit), _CMP_LT_OQ);
  x = _mm256_and_pd(x, in_range);
  const __m256d k =
      _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(two_over_pi)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256d r = _mm256_fnmadd_pd(k, _mm256_set1_pd(pio2_1), x);
  r = _mm256_fnmadd_pd(k, _mm256_set1_pd(pio2_2), r);
  r = _mm256_fnmadd_pd(k, _mm256_set1_pd(pio2_3), r);
  const __m256d z = _mm256_mul_pd(r, r);
  __m256d ps = _mm256_set1_pd(sin_terms[8]);
  for (int i = 7; i >= 0; --i) ps = _mm256_fmadd_pd(ps, z, _mm256_set1_pd(sin_terms[i]));
  __m256d pc = _mm256_set1_pd(cos_terms[9]);
  for (int i = 8; i >= 0; --i) pc = _mm256_fmadd_pd(pc, z, _mm256_set1_pd(cos_terms[i]));
  return {_mm256_fmadd_pd(_mm256_mul_pd(r, z), ps, r), _mm256_fmadd_pd(z, pc, _mm256_set1_pd(1.0)),
          _mm256_cvtpd_epi32(k), in_range};
}

// All ones in the 64-bit lanes whose quadrant has the given bit set.
[[gnu::target("avx2,fma")]] inline __m256d quadrant_bit(__m128i quadrant, int bit) {
  const __m256i q = _mm256_cvtepi32_epi64(quadrant);
  const __m256i b = _mm256_set1_epi64x(bit);
  return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(q, b), b));
}

[[gnu::target("avx2,fma")]] void tan_avx2(const float* in, float* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(in + i));
    const Reduced red = reduce(x);
    // tan = sin/cos in even quadrants, −cos/sin in odd ones.
    const __m256d odd = quadrant_bit(red.quadrant, 1);
    const __m256d num = _mm256_blendv_pd(red.sin_r, _mm256_xor_pd(red.cos_r, _mm256_set1_pd(-0.0)), odd);
    const __m256d den = _mm256_blendv_pd(red.cos_r, red.sin_r, odd);
    const __m256d t = _mm256_div_pd(num, den);
    const __m128 f = _mm256_cvtpd_ps(t);
    _mm_storeu_ps(out + i, f);
    // Whether t and everything within the error bound round to f: the
    // midpoints between f and its neighbours lie outside the band. The reduced
    // argument is exact to a unit in its last place, and the (1 + t²) growth
    // of its error stays below 2 |t| / |r|: a relative error of a few units,
    // far inside 4 · 10^-14.
    const __m128i bits = _mm_castps_si128(f);
    const __m256d fd = _mm256_cvtps_pd(f);
    const __m256d up = _mm256_cvtps_pd(_mm_castsi128_ps(_mm_add_epi32(bits, _mm_set1_epi32(1))));
    const __m256d down = _mm256_cvtps_pd(_mm_castsi128_ps(_mm_sub_epi32(bits, _mm_set1_epi32(1))));
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d m1 = _mm256_mul_pd(_mm256_add_pd(up, fd), half), m2 = _mm256_mul_pd(_mm256_add_pd(down, fd), half);
    const __m256d lo = _mm256_min_pd(m1, m2), hi = _mm256_max_pd(m1, m2);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d error = _mm256_mul_pd(_mm256_andnot_pd(sign, t), _mm256_set1_pd(4e-14));
    const __m256d abs_f = _mm256_andnot_pd(sign, fd);
    __m256d ok = _mm256_and_pd(red.in_range, _mm256_cmp_pd(_mm256_sub_pd(t, error), lo, _CMP_GT_OQ));
    ok = _mm256_and_pd(ok, _mm256_cmp_pd(_mm256_add_pd(t, error), hi, _CMP_LT_OQ));
    ok = _mm256_and_pd(ok, _mm256_cmp_pd(abs_f, _mm256_set1_pd(0x1p-100), _CMP_GE_OQ));
    ok = _mm256_and_pd(ok, _mm256_cmp_pd(abs_f, _mm256_set1_pd(0x1p100), _CMP_LE_OQ));
    const int good = _mm256_movemask_pd(ok);
    if (good != 0xF) {
      for (std::size_t j = 0; j < 4; ++j)
        if (!(good >> j & 1)) out[i + j] = static_cast<float>(std::tan(static_cast<double>(in[i + j])));
    }
  }
  tan_plain(in + i, out + i, n - i);
}

[[gnu::target("avx2,fma")]] void sincos_avx2(const double* x, double* sine, double* cosine, std::size_t n) {
  std::size_t i = 0;
  const __m256d sign = _mm256_set1_pd(-0.0);
  for (; i + 4 <= n; i += 4) {
    const Reduced red = reduce(_mm256_loadu_pd(x + i));
    // Quadrant q: sin x = (s, c, −s, −c)[q], cos x = (c, −s, −c, s)[q].
    const __m256d swap = quadrant_bit(red.quadrant, 1), high = quadrant_bit(red.quadrant, 2);
    __m256d s = _mm256_blendv_pd(red.sin_r, red.cos_r, swap);
    __m256d c = _mm256_blendv_pd(red.cos_r, red.sin_r, swap);
    s = _mm256_xor_pd(s, _mm256_and_pd(high, sign));
    c = _mm256_xor_pd(c, _mm256_and_pd(_mm256_xor_pd(high, swap), sign));
    _mm256_storeu_pd(sine + i, s);
    _mm256_storeu_pd(cosine + i, c);
    alignas(32) double ok[4];
    _mm256_store_pd(ok, red.in_range);
    for (std::size_t j = 0; j < 4; ++j)
      if (std::bit_cast<std::uint64_t>(ok[j]) == 0)
        sine[i + j] = std::sin(x[i + j]), cosine[i + j] = std::cos(x[i + j]);
  }
  sincos_plain(x + i, sine + i, cosine + i, n - i);
}

#endif

bool avx2_present() {
  const kyr_core::CpuFeatures cpu = kyr_core::cpu_features();
  return cpu.avx2 && cpu.fma;
}

}  // namespace

void tan_to_float_many(const float* in, float* out, std::size_t n) {
#if defined(__x86_64__)
  if (avx2_present()) return tan_avx2(in, out, n);
#endif
  tan_plain(in, out, n);
}

void sincos_many(const double* x, double* sine, double* cosine, std::size_t n) {
#if defined(__x86_64__)
  if (avx2_present()) return sincos_avx2(x, sine, cosine, n);
#endif
  sincos_plain(x, sine, cosine, n);
}

bool trig_batch_vectorized() { return avx2_present(); }

}  // namespace kyr_effects::detail
