// Wet mixing of eight pixels at a time. Every lane runs the plain loop's float
// operations in their order (no fused multiply-add: the library is built with
// contraction off), and the table look-ups are gathers of the same tables, so
// the bytes and the mixed values are the plain loop's.
//
// The target pragma covers only the code below it, so no inline function from
// a header is compiled for AVX2 and picked by the linker for portable code.
#include "wet_kernels.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace kyr_brush::detail {

namespace {

struct Quad {
  __m256 r, g, b, a;
};

__m256 wet_mix(__m256 from, __m256 to, __m256 t) {
  return _mm256_add_ps(from, _mm256_mul_ps(_mm256_sub_ps(to, from), t));
}

Quad wet_mix(const Quad& from, const Quad& to, __m256 t) {
  return {wet_mix(from.r, to.r, t), wet_mix(from.g, to.g, t), wet_mix(from.b, to.b, t), wet_mix(from.a, to.a, t)};
}

// Cells at the given indices (in cells).
Quad wet_cells(const LinearColor* cells, __m256i index) {
  const auto* base = reinterpret_cast<const float*>(cells);
  const __m256i at = _mm256_slli_epi32(index, 2);
  return {_mm256_i32gather_ps(base, at, 4), _mm256_i32gather_ps(base + 1, at, 4), _mm256_i32gather_ps(base + 2, at, 4),
          _mm256_i32gather_ps(base + 3, at, 4)};
}

// The encoder's code for each lane of v (straight linear light).
__m256i wet_encode(__m256 v, const float* linear, const std::int32_t* steps) {
  const __m256 positive = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ);
  const __m256 clamped = _mm256_and_ps(_mm256_min_ps(v, _mm256_set1_ps(1.0f)), positive);
  const __m256i step = _mm256_cvttps_epi32(_mm256_mul_ps(clamped, _mm256_set1_ps(4096.0f)));
  __m256i code = _mm256_i32gather_epi32(steps, step, 4);
  const __m256i last = _mm256_set1_epi32(255);
  const __m256 low = _mm256_i32gather_ps(linear, code, 4);
  const __m256 high =
      _mm256_i32gather_ps(linear, _mm256_min_epi32(_mm256_add_epi32(code, _mm256_set1_epi32(1)), last), 4);
  const __m256 up = _mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(clamped, low), _mm256_sub_ps(high, clamped), _CMP_GT_OQ),
                                  _mm256_castsi256_ps(_mm256_cmpgt_epi32(last, code)));
  code = _mm256_sub_epi32(code, _mm256_castps_si256(up));  // a true lane is -1
  return _mm256_and_si256(code, _mm256_castps_si256(positive));
}

}  // namespace

void wet_mix_row_avx2(const WetRow& job) {
  const __m256i low_byte = _mm256_set1_epi32(0xFF);
  const __m256 unit = _mm256_set1_ps(255.0f);
  const __m256 k = _mm256_set1_ps(job.k);
  const Quad carried{_mm256_set1_ps(job.carried.r), _mm256_set1_ps(job.carried.g), _mm256_set1_ps(job.carried.b),
                     _mm256_set1_ps(job.carried.a)};
  for (std::uint32_t c = 0; c < job.count; c += 8) {
    auto* at = reinterpret_cast<__m256i*>(job.pixels + c);
    const __m256i pixels = _mm256_loadu_si256(at);
    const __m256i alpha_byte = _mm256_srli_epi32(pixels, 24);
    // Pixels left alone read back as themselves, or transparent black at alpha 0.
    const __m256i kept = _mm256_andnot_si256(_mm256_cmpeq_epi32(alpha_byte, _mm256_setzero_si256()), pixels);
    const __m128i mask_bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(job.mask + c));
    const __m256 f = _mm256_mul_ps(k, _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(mask_bytes)), unit));
    const __m256 mixed = _mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_GT_OQ);
    if (_mm256_movemask_ps(mixed) == 0) {
      _mm256_storeu_si256(at, kept);
      continue;
    }
    const __m256 a = _mm256_div_ps(_mm256_cvtepi32_ps(alpha_byte), unit);
    const Quad lin{
        _mm256_mul_ps(_mm256_i32gather_ps(job.linear, _mm256_and_si256(_mm256_srli_epi32(pixels, 16), low_byte), 4), a),
        _mm256_mul_ps(_mm256_i32gather_ps(job.linear, _mm256_and_si256(_mm256_srli_epi32(pixels, 8), low_byte), 4), a),
        _mm256_mul_ps(_mm256_i32gather_ps(job.linear, _mm256_and_si256(pixels, low_byte), 4), a),
        _mm256_mul_ps(_mm256_set1_ps(1.0f), a)};
    Quad paint = carried;
    if (job.cells) {
      const auto* axes = reinterpret_cast<const int*>(job.columns + 3 * std::size_t{c});
      const __m256i triple = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(3));
      const __m256i x0 = _mm256_i32gather_epi32(axes, triple, 4);
      const __m256i x1 = _mm256_i32gather_epi32(axes + 1, triple, 4);
      const __m256 tx = _mm256_i32gather_ps(reinterpret_cast<const float*>(axes + 2), triple, 4);
      const __m256i top = _mm256_set1_epi32(static_cast<int>(job.top));
      const __m256i bottom = _mm256_set1_epi32(static_cast<int>(job.bottom));
      const Quad upper =
          wet_mix(wet_cells(job.cells, _mm256_add_epi32(top, x0)), wet_cells(job.cells, _mm256_add_epi32(top, x1)), tx);
      const Quad lower = wet_mix(wet_cells(job.cells, _mm256_add_epi32(bottom, x0)),
                                 wet_cells(job.cells, _mm256_add_epi32(bottom, x1)), tx);
      paint = wet_mix(upper, lower, _mm256_set1_ps(job.ty));
      if (job.smearing) paint = wet_mix(carried, paint, _mm256_set1_ps(job.smear));
    }
    const Quad out = wet_mix(lin, paint, f);

    // The mixed values, pixel by pixel.
    const __m256 rg_lo = _mm256_unpacklo_ps(out.r, out.g), rg_hi = _mm256_unpackhi_ps(out.r, out.g);
    const __m256 ba_lo = _mm256_unpacklo_ps(out.b, out.a), ba_hi = _mm256_unpackhi_ps(out.b, out.a);
    const __m256 p04 = _mm256_shuffle_ps(rg_lo, ba_lo, 0x44), p15 = _mm256_shuffle_ps(rg_lo, ba_lo, 0xEE);
    const __m256 p26 = _mm256_shuffle_ps(rg_hi, ba_hi, 0x44), p37 = _mm256_shuffle_ps(rg_hi, ba_hi, 0xEE);
    auto* dst = reinterpret_cast<float*>(job.out + c);
    _mm256_storeu_ps(dst, _mm256_permute2f128_ps(p04, p15, 0x20));
    _mm256_storeu_ps(dst + 8, _mm256_permute2f128_ps(p26, p37, 0x20));
    _mm256_storeu_ps(dst + 16, _mm256_permute2f128_ps(p04, p15, 0x31));
    _mm256_storeu_ps(dst + 24, _mm256_permute2f128_ps(p26, p37, 0x31));

    // Back to pixels: alpha rounded half away from zero (x less its whole part
    // is exact for x in (0, 255]), colours divided by alpha and encoded.
    const __m256 visible = _mm256_cmp_ps(out.a, _mm256_set1_ps(1e-6f), _CMP_GT_OQ);
    const __m256 x = _mm256_mul_ps(_mm256_min_ps(out.a, _mm256_set1_ps(1.0f)), unit);
    const __m256i whole = _mm256_cvttps_epi32(_mm256_and_ps(x, visible));
    const __m256 half_up = _mm256_cmp_ps(_mm256_sub_ps(x, _mm256_cvtepi32_ps(whole)), _mm256_set1_ps(0.5f), _CMP_GE_OQ);
    const __m256i alpha = _mm256_sub_epi32(whole, _mm256_castps_si256(half_up));
    const __m256i blue = wet_encode(_mm256_div_ps(out.b, out.a), job.linear, job.steps);
    const __m256i green = wet_encode(_mm256_div_ps(out.g, out.a), job.linear, job.steps);
    const __m256i red = wet_encode(_mm256_div_ps(out.r, out.a), job.linear, job.steps);
    __m256i packed = _mm256_or_si256(_mm256_or_si256(blue, _mm256_slli_epi32(green, 8)),
                                     _mm256_or_si256(_mm256_slli_epi32(red, 16), _mm256_slli_epi32(alpha, 24)));
    packed = _mm256_and_si256(packed, _mm256_castps_si256(visible));
    _mm256_storeu_si256(at, _mm256_blendv_epi8(kept, packed, _mm256_castps_si256(mixed)));
  }
}

}  // namespace kyr_brush::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
