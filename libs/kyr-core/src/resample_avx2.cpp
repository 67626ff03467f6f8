// 256-bit vector forms of the resampler's row kernels. Each lane follows one
// destination pixel through exactly the operations of the portable form, in
// the same order; only multiplies, adds, divides and exact conversions are
// used (no fused multiply-add), so every lane rounds as the scalar code does.
// Functions here carry their own target attribute and are called only after
// the processor features said AVX2 is there.
#include <immintrin.h>

#include <algorithm>

#include "resample_kernels.hpp"

namespace kyr_core::detail {

namespace {

#define KYR_AVX2 __attribute__((target("avx2")))

// Channel c (0 blue … 3 alpha) of eight pixels as 32-bit integers.
KYR_AVX2 inline __m256i channel(__m256i pixels, int c) {
  const __m256i low_byte = _mm256_set1_epi32(0xff);
  switch (c) {
    case 0:
      return _mm256_and_si256(pixels, low_byte);
    case 1:
      return _mm256_and_si256(_mm256_srli_epi32(pixels, 8), low_byte);
    case 2:
      return _mm256_and_si256(_mm256_srli_epi32(pixels, 16), low_byte);
    default:
      return _mm256_srli_epi32(pixels, 24);
  }
}

// round_byte on four doubles: ⌊v⌋, plus one when the fraction is at least one
// half, clamped to 0–255, as 32-bit integers.
KYR_AVX2 inline __m128i round_bytes(__m256d v) {
  const __m256d whole = _mm256_floor_pd(v);
  const __m256d up =
      _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(v, whole), _mm256_set1_pd(0.5), _CMP_GE_OQ), _mm256_set1_pd(1.0));
  const __m256d r = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(whole, up), _mm256_setzero_pd()), _mm256_set1_pd(255));
  return _mm256_cvttpd_epi32(r);
}

// The same on eight floats.
KYR_AVX2 inline __m256i round_bytes(__m256 v) {
  const __m256 whole = _mm256_floor_ps(v);
  const __m256 up =
      _mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(v, whole), _mm256_set1_ps(0.5f), _CMP_GE_OQ), _mm256_set1_ps(1.0f));
  const __m256 r = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(whole, up), _mm256_setzero_ps()), _mm256_set1_ps(255));
  return _mm256_cvttps_epi32(r);
}

KYR_AVX2 inline __m256i pack_pixels(__m256i b, __m256i g, __m256i r, __m256i a) {
  return _mm256_or_si256(_mm256_or_si256(b, _mm256_slli_epi32(g, 8)),
                         _mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_slli_epi32(a, 24)));
}

KYR_AVX2 inline void store_pixels(ColorBgra* out, std::uint32_t count, __m256i pixels) {
  if (count >= lane_group) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);
    return;
  }
  alignas(32) std::uint32_t words[lane_group];
  _mm256_store_si256(reinterpret_cast<__m256i*>(words), pixels);
  for (std::uint32_t k = 0; k < count; ++k) out[k] = ColorBgra::from_u32(words[k]);
}

// Running sums of four destination pixels.
struct Sums4 {
  __m256d w, a, b, g, r;
};

KYR_AVX2 inline void add_taps(Sums4& s, __m256d w, __m256d a, __m256d b, __m256d g, __m256d r) {
  s.w = _mm256_add_pd(s.w, w);
  const __m256d wa = _mm256_mul_pd(w, a);
  s.a = _mm256_add_pd(s.a, wa);
  s.b = _mm256_add_pd(s.b, _mm256_mul_pd(wa, b));
  s.g = _mm256_add_pd(s.g, _mm256_mul_pd(wa, g));
  s.r = _mm256_add_pd(s.r, _mm256_mul_pd(wa, r));
}

// Four finished pixels as 32-bit words, zero where Σw ≤ 0 or Σw·a ≤ 0.
KYR_AVX2 inline __m128i finish(const Sums4& s) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d keep = _mm256_and_pd(_mm256_cmp_pd(s.w, zero, _CMP_GT_OQ), _mm256_cmp_pd(s.a, zero, _CMP_GT_OQ));
  const __m128i b = round_bytes(_mm256_div_pd(s.b, s.a));
  const __m128i g = round_bytes(_mm256_div_pd(s.g, s.a));
  const __m128i r = round_bytes(_mm256_div_pd(s.r, s.a));
  const __m128i a = round_bytes(_mm256_div_pd(s.a, s.w));
  const __m128i words =
      _mm_or_si128(_mm_or_si128(b, _mm_slli_epi32(g, 8)), _mm_or_si128(_mm_slli_epi32(r, 16), _mm_slli_epi32(a, 24)));
  // The keep mask as four 32-bit lanes: the low halves of its 64-bit lanes.
  const __m256i keep64 = _mm256_castpd_si256(keep);
  const __m128i keep32 =
      _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(_mm256_castsi256_si128(keep64)),
                                      _mm_castsi128_ps(_mm256_extracti128_si256(keep64, 1)), _MM_SHUFFLE(2, 0, 2, 0)));
  return _mm_and_si128(words, keep32);
}

}  // namespace

KYR_AVX2 void weighted_row_avx2(const TapTable& columns, const RowTaps& rows, ColorBgra* out) {
  const std::uint32_t row_taps = static_cast<std::uint32_t>(rows.rows.size());
  const std::uint32_t stride = columns.stride, blocks = columns.taps / tap_block, quads = stride / 4;
  const std::int32_t* index = columns.index.data();
  const double* weight = columns.weight.data();
  const __m128i low_byte = _mm_set1_epi32(0xff);
  for (std::uint32_t x = 0; x < columns.width; x += lane_group) {
    __m128i words[2];
    // Four destination pixels at a time, so that their five sums stay in registers.
    for (std::uint32_t half = 0; half < 2; ++half) {
      const std::uint32_t x4 = x + 4 * half;
      const __m256d zero = _mm256_setzero_pd();
      Sums4 s{zero, zero, zero, zero, zero};
      for (std::uint32_t j = 0; j < row_taps; ++j) {
        const int* row = reinterpret_cast<const int*>(rows.rows[j]);
        const __m256d wr = _mm256_set1_pd(rows.weights[j]);
        for (std::uint32_t b = 0; b < blocks; ++b) {
          const std::size_t at = std::size_t{b} * tap_block * stride + x4;
          __m128i tap[tap_block];
          if (columns.contiguous[std::size_t{b} * quads + x4 / 4]) {
            // Each pixel's four taps are one 16-byte load; transposed, each register holds one tap of all four.
            __m128i p[4];
            for (int k = 0; k < 4; ++k) p[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + index[at + k]));
            const __m128i t0 = _mm_unpacklo_epi32(p[0], p[1]), t1 = _mm_unpacklo_epi32(p[2], p[3]);
            const __m128i t2 = _mm_unpackhi_epi32(p[0], p[1]), t3 = _mm_unpackhi_epi32(p[2], p[3]);
            tap[0] = _mm_unpacklo_epi64(t0, t1);
            tap[1] = _mm_unpackhi_epi64(t0, t1);
            tap[2] = _mm_unpacklo_epi64(t2, t3);
            tap[3] = _mm_unpackhi_epi64(t2, t3);
          } else {
            for (std::uint32_t k = 0; k < tap_block; ++k)
              tap[k] = _mm_i32gather_epi32(
                  row, _mm_loadu_si128(reinterpret_cast<const __m128i*>(index + at + std::size_t{k} * stride)), 4);
          }
          for (std::uint32_t k = 0; k < tap_block; ++k) {
            const __m128i px = tap[k];
            const __m256d a = _mm256_cvtepi32_pd(_mm_srli_epi32(px, 24));
            const __m256d bl = _mm256_cvtepi32_pd(_mm_and_si128(px, low_byte));
            const __m256d g = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(px, 8), low_byte));
            const __m256d r = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(px, 16), low_byte));
            add_taps(s, _mm256_mul_pd(wr, _mm256_loadu_pd(weight + at + std::size_t{k} * stride)), a, bl, g, r);
          }
        }
      }
      words[half] = finish(s);
    }
    store_pixels(out + x, std::min(lane_group, columns.width - x), _mm256_set_m128i(words[1], words[0]));
  }
}

KYR_AVX2 void bilinear_span_avx2(const BilinearTable& columns, const ColorBgra* top, const ColorBgra* bottom, float fy,
                                 std::uint32_t count, ColorBgra* out) {
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  const __m256 vy = _mm256_set1_ps(fy), wy0 = _mm256_sub_ps(one, vy);
  const int* top_row = reinterpret_cast<const int*>(top);
  const int* bottom_row = reinterpret_cast<const int*>(bottom);
  for (std::uint32_t x = 0; x < count; x += lane_group) {
    const __m256 fx = _mm256_loadu_ps(columns.fx.data() + x);
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns.left.data() + x));
    const __m256 wx0 = _mm256_sub_ps(one, fx);
    const __m256 weights[4] = {_mm256_mul_ps(wx0, wy0), _mm256_mul_ps(fx, wy0), _mm256_mul_ps(wx0, vy),
                               _mm256_mul_ps(fx, vy)};
    const __m256i taps[4] = {_mm256_i32gather_epi32(top_row, left, 4), _mm256_i32gather_epi32(top_row + 1, left, 4),
                             _mm256_i32gather_epi32(bottom_row, left, 4),
                             _mm256_i32gather_epi32(bottom_row + 1, left, 4)};
    __m256 sb = zero, sg = zero, sr = zero, sa = zero;
    for (int k = 0; k < 4; ++k) {
      const __m256 wa = _mm256_mul_ps(weights[k], _mm256_cvtepi32_ps(channel(taps[k], 3)));
      sb = _mm256_add_ps(sb, _mm256_mul_ps(wa, _mm256_cvtepi32_ps(channel(taps[k], 0))));
      sg = _mm256_add_ps(sg, _mm256_mul_ps(wa, _mm256_cvtepi32_ps(channel(taps[k], 1))));
      sr = _mm256_add_ps(sr, _mm256_mul_ps(wa, _mm256_cvtepi32_ps(channel(taps[k], 2))));
      sa = _mm256_add_ps(sa, wa);
    }
    const __m256i keep = _mm256_castps_si256(_mm256_cmp_ps(sa, zero, _CMP_GT_OQ));
    const __m256i pixels = pack_pixels(round_bytes(_mm256_div_ps(sb, sa)), round_bytes(_mm256_div_ps(sg, sa)),
                                       round_bytes(_mm256_div_ps(sr, sa)), round_bytes(sa));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_and_si256(pixels, keep));
  }
}

KYR_AVX2 void unit_column_sums_avx2(const ColorBgra* const* rows, std::size_t row_count, std::size_t count,
                                    std::uint32_t* sums) {
  // Per 16-bit lane: alpha of its pixel (words 3 and 7 of each half) and, in
  // the alpha lane itself, 1, so one multiply gives a·b, a·g, a·r and a.
  const __m256i spread = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,  //
                                          6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
  const __m256i ones = _mm256_set1_epi16(1);
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();  // columns i, i + 1 and i + 2, i + 3
    for (std::size_t j = 0; j < row_count; ++j) {
      const __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + i)));
      const __m256i alpha = _mm256_blend_epi16(_mm256_shuffle_epi8(p, spread), ones, 0x88);
      const __m256i products = _mm256_mullo_epi16(p, alpha);  // at most 255 · 255
      low = _mm256_add_epi32(low, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(products)));
      high = _mm256_add_epi32(high, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(products, 1)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + 4 * i), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + 4 * i + 8), high);
  }
  for (; i < count; ++i) {
    std::uint32_t s[4] = {0, 0, 0, 0};
    for (std::size_t j = 0; j < row_count; ++j) {
      const ColorBgra p = rows[j][i];
      s[0] += std::uint32_t{p.a} * p.b;
      s[1] += std::uint32_t{p.a} * p.g;
      s[2] += std::uint32_t{p.a} * p.r;
      s[3] += p.a;
    }
    std::copy_n(s, 4, sums + 4 * i);
  }
}

}  // namespace kyr_core::detail
