// The triangle blur's output row on AVX2. Same bytes as blur_row_reference,
// from a different arrangement of the same exact integer arithmetic:
//
// - Vertical pass, eight source columns per vector in 32-bit lanes. With radius
//   r ≤ 200 a weight is at most 16·201 and a′ at most 256, so every product fits
//   16 × 16 bits (vpmaddwd) and a column's sums stay below 4096·201² < 2³¹.
// - Horizontal pass, one output column at a time with the six sums of a column
//   as doubles in two vectors. Every value is an integer below 2⁵³ (the largest,
//   a weighted total, stays below 2⁴⁷), so additions and products by the
//   weights are exact. The triangle sum moves one column by adding 16 times the
//   difference of two running box sums of r + 1 column sets each.
// - Division in double precision: the quotient of two integers below 2⁴⁷ is
//   rounded correctly, and a non-integer quotient q < 2¹³ sits at least 2⁻⁴⁷
//   from the next integer, more than the rounding error, so truncating the
//   rounded quotient truncates the exact one. Larger quotients only clamp to 255.
//
// The target pragma covers only the code below it, so no inline function from
// a header is compiled for AVX2 and picked by the linker for portable code.
#include "blur_kernels.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

namespace kyr_effects::detail {

bool blur_avx2_available() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

}  // namespace kyr_effects::detail

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace kyr_effects::detail {

namespace {

using kyr_core::ColorBgra;

// Columns per strip of the vertical pass: 2 KiB of each source row and the
// strip's 10 KiB of sums stay in the first-level cache across all rows.
constexpr std::int64_t strip_columns = 512;

inline std::int64_t min64(std::int64_t a, std::int64_t b) { return a < b ? a : b; }
inline std::int64_t max64(std::int64_t a, std::int64_t b) { return a > b ? a : b; }

// Adds `count` source pixels, weighted tv, to the column sums at the same index.
void add_row(const ColorBgra* pixels, std::int32_t tv, std::int64_t count, std::uint32_t* s1, std::uint32_t* s2,
             std::uint32_t* s3, std::uint32_t* s4, std::uint32_t* s5) {
  const __m256i weight = _mm256_set1_epi32(tv);
  const __m256i low_byte = _mm256_set1_epi32(0xFF);
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + i));
    const __m256i a = _mm256_srli_epi32(v, 24);
    const __m256i b = _mm256_and_si256(v, low_byte);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(v, 8), low_byte);
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(v, 16), low_byte);
    const __m256i ap = _mm256_add_epi32(a, _mm256_srli_epi32(a, 7));
    // Both factors of every product fit 16 bits and the high halves are zero,
    // so the pairwise multiply-add is a plain 32-bit product.
    const __m256i p = _mm256_madd_epi16(ap, weight);
    const __m256i q = _mm256_srli_epi32(p, 8);
    const auto add = [i](std::uint32_t* sums, __m256i value) {
      auto* at = reinterpret_cast<__m256i*>(sums + i);
      _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), value));
    };
    add(s1, p);
    add(s2, _mm256_madd_epi16(q, a));
    add(s3, _mm256_madd_epi16(q, b));
    add(s4, _mm256_madd_epi16(q, g));
    add(s5, _mm256_madd_epi16(q, r));
  }
  for (; i < count; ++i) {
    const ColorBgra px = pixels[i];
    const std::uint32_t a = px.a, ap = a + (a >> 7), p = static_cast<std::uint32_t>(tv) * ap, q = p >> 8;
    s1[i] += p;
    s2[i] += q * a;
    s3[i] += q * px.b;
    s4[i] += q * px.g;
    s5[i] += q * px.r;
  }
}

// Column record i (at columns + 8·(i + 1)): [S3, S4, S5, S2 | S1, S0, −, −] as
// doubles, so the colour and alpha numerators share one vector.
void store_record(double* columns, std::int64_t i, __m128i bgra_numerators, double s1, double s0) {
  double* at = columns + 8 * (i + 1);
  _mm256_store_pd(at, _mm256_cvtepi32_pd(bgra_numerators));
  _mm_store_pd(at + 4, _mm_set_pd(s0, s1));
}

void build_records(double* columns, std::int64_t n, std::int64_t v0, std::int64_t v1, const std::uint32_t* s1,
                   const std::uint32_t* s2, const std::uint32_t* s3, const std::uint32_t* s4, const std::uint32_t* s5,
                   double s0) {
  // The record before set 0 and the sets outside the source are zero.
  std::memset(columns, 0, 8 * sizeof(double));
  for (std::int64_t i = 0; i < v0; ++i) std::memset(columns + 8 * (i + 1), 0, 8 * sizeof(double));
  for (std::int64_t i = v1; i < n; ++i) std::memset(columns + 8 * (i + 1), 0, 8 * sizeof(double));
  std::int64_t i = v0;
  for (; i + 4 <= v1; i += 4) {
    // Transpose four columns of (S3, S4, S5, S2).
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s3 + i));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s4 + i));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s5 + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s2 + i));
    const __m128i bg_lo = _mm_unpacklo_epi32(b, g), ra_lo = _mm_unpacklo_epi32(r, a);
    const __m128i bg_hi = _mm_unpackhi_epi32(b, g), ra_hi = _mm_unpackhi_epi32(r, a);
    store_record(columns, i, _mm_unpacklo_epi64(bg_lo, ra_lo), s1[i], s0);
    store_record(columns, i + 1, _mm_unpackhi_epi64(bg_lo, ra_lo), s1[i + 1], s0);
    store_record(columns, i + 2, _mm_unpacklo_epi64(bg_hi, ra_hi), s1[i + 2], s0);
    store_record(columns, i + 3, _mm_unpackhi_epi64(bg_hi, ra_hi), s1[i + 3], s0);
  }
  for (; i < v1; ++i) {
    const __m128i v = _mm_setr_epi32(static_cast<int>(s3[i]), static_cast<int>(s4[i]), static_cast<int>(s5[i]),
                                     static_cast<int>(s2[i]));
    store_record(columns, i, v, s1[i], s0);
  }
}

inline void emit(__m256d numerators, __m128d weights, ColorBgra* out) {
  // d = S1 >> 8 (exact: a power-of-two scale, then floor), beside S0.
  const __m128d divisors = _mm_floor_pd(_mm_mul_pd(weights, _mm_set_pd(1.0, 1.0 / 256)));
  if (_mm_movemask_pd(_mm_cmpeq_pd(divisors, _mm_setzero_pd())) != 0) {
    *out = {};
    return;
  }
  // [d, d, d, S0] against [blue, green, red, alpha] numerators.
  const __m256d by = _mm256_permute4x64_pd(_mm256_castpd128_pd256(divisors), 0x40);
  const __m256d q = _mm256_min_pd(_mm256_div_pd(numerators, by), _mm256_set1_pd(255.0));
  const __m128i bytes32 = _mm256_cvttpd_epi32(q);
  const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(bytes32, bytes32), _mm_setzero_si128());
  const std::int32_t word = _mm_cvtsi128_si32(packed);
  *out = ColorBgra::from_u32(static_cast<std::uint32_t>(word));
}

}  // namespace

void blur_row_avx2(const BlurRow& job, std::span<ColorBgra> out, BlurScratch scratch) {
  const std::int64_t r = job.radius, w = job.width;
  const std::int64_t src_w = job.source.width(), src_h = job.source.height();
  const std::int64_t first = std::int64_t{job.x} - r;
  const std::int64_t n = w + 2 * r;
  // Sets [v0, v1) lie over source columns.
  const std::int64_t v0 = max64(0, -first), v1 = min64(n, src_w - first);

  const std::size_t stride = blur_sums_stride(job.width, job.radius);
  std::uint32_t* s1 = scratch.column_sums;
  std::uint32_t* s2 = s1 + stride;
  std::uint32_t* s3 = s2 + stride;
  std::uint32_t* s4 = s3 + stride;
  std::uint32_t* s5 = s4 + stride;
  for (std::uint32_t* s : {s1, s2, s3, s4, s5})
    std::memset(s + v0, 0, static_cast<std::size_t>(v1 - v0) * sizeof(std::uint32_t));

  const std::int64_t k_lo = max64(0, r - std::int64_t{job.y}), k_hi = min64(2 * r, src_h - 1 - job.y + r);
  std::int64_t s0 = 0;
  for (std::int64_t k = k_lo; k <= k_hi; ++k) s0 += 16 * (r + 1 - (k > r ? k - r : r - k));

  for (std::int64_t strip = v0; strip < v1; strip += strip_columns) {
    const std::int64_t end = min64(strip + strip_columns, v1);
    for (std::int64_t k = k_lo; k <= k_hi; ++k) {
      const auto tv = static_cast<std::int32_t>(16 * (r + 1 - (k > r ? k - r : r - k)));
      const ColorBgra* row = job.source.row(static_cast<std::uint32_t>(std::int64_t{job.y} + k - r)).data();
      add_row(row + (first + strip), tv, end - strip, s1 + strip, s2 + strip, s3 + strip, s4 + strip, s5 + strip);
    }
  }

  double* columns = scratch.columns;
  build_records(columns, n, v0, v1, s1, s2, s3, s4, s5, static_cast<double>(s0));
  const auto numerators = [columns](std::int64_t i) { return _mm256_load_pd(columns + 8 * (i + 1)); };
  const auto weights = [columns](std::int64_t i) { return _mm_load_pd(columns + 8 * (i + 1) + 4); };

  // Column 0 directly; then A = sets u+r … u+2r and B = sets u−1 … u+r−1.
  __m256d sum_n = _mm256_setzero_pd(), right_n = sum_n, left_n = sum_n;
  __m128d sum_w = _mm_setzero_pd(), right_w = sum_w, left_w = sum_w;
  for (std::int64_t k = 0; k <= 2 * r; ++k) {
    const double t = static_cast<double>(16 * (r + 1 - (k > r ? k - r : r - k)));
    sum_n = _mm256_fmadd_pd(numerators(k), _mm256_set1_pd(t), sum_n);
    sum_w = _mm_fmadd_pd(weights(k), _mm_set1_pd(t), sum_w);
  }
  for (std::int64_t j = r; j <= 2 * r; ++j) {
    right_n = _mm256_add_pd(right_n, numerators(j));
    right_w = _mm_add_pd(right_w, weights(j));
  }
  for (std::int64_t j = -1; j < r; ++j) {
    left_n = _mm256_add_pd(left_n, numerators(j));
    left_w = _mm_add_pd(left_w, weights(j));
  }
  ColorBgra* dst = out.data();
  emit(sum_n, sum_w, dst);

  const __m256d sixteen = _mm256_set1_pd(16.0);
  for (std::int64_t u = 1; u < w; ++u) {
    const __m256d mid_n = numerators(u + r - 1);
    const __m128d mid_w = weights(u + r - 1);
    right_n = _mm256_sub_pd(_mm256_add_pd(right_n, numerators(u + 2 * r)), mid_n);
    right_w = _mm_sub_pd(_mm_add_pd(right_w, weights(u + 2 * r)), mid_w);
    left_n = _mm256_sub_pd(_mm256_add_pd(left_n, mid_n), numerators(u - 2));
    left_w = _mm_sub_pd(_mm_add_pd(left_w, mid_w), weights(u - 2));
    sum_n = _mm256_fmadd_pd(_mm256_sub_pd(right_n, left_n), sixteen, sum_n);
    sum_w = _mm_fmadd_pd(_mm_sub_pd(right_w, left_w), _mm256_castpd256_pd128(sixteen), sum_w);
    emit(sum_n, sum_w, dst + u);
  }
}

}  // namespace kyr_effects::detail

#pragma GCC pop_options

#endif
