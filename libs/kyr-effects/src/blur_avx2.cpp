// The triangle blur's output row on AVX2. Same bytes as blur_row_reference,
// from a different arrangement of the same exact integer arithmetic:
//
// - Vertical pass, eight source columns per vector in 32-bit lanes, a strip of
//   columns at a time. With radius r ≤ 200 a weight is at most 16·201 and a′ at
//   most 256, so every product fits 16 × 16 bits (vpmaddwd) and a column's sums
//   stay below 4096·201² < 2³¹.
// - Horizontal pass, one output column at a time with a column's sums as
//   doubles in two vectors. Every value is an integer below 2⁴⁷, so additions
//   and products by the weights are exact.
// - Division in double precision. The divisors (S1 >> 8 and S0) stay below
//   2³⁹, so a quotient below 256 that is not a whole number sits at least 2⁻³⁹
//   from the next one, far more than the rounding error of the division (at
//   most 2⁻⁴⁶): truncating the rounded quotient truncates the exact one.
//   Quotients of 256 and more round to at least 256 and clamp to 255 either way.
//
// The running form (blur_band_avx2) carries each column's sums from one output
// row to the next. S1 is 16 · Σ m·a′ over the window, m = r + 1 − |k − r| the
// row's weight over 16, a sum of a fixed value per pixel under a triangle,
// moved by the difference of two box sums. S2 … S5 are Σ q·c with
// q = ⌊m·a′ / 16⌋, which is not linear in m; but m·a′ = 16·q + ((m·l) mod 16)
// with l = a′ mod 16, so
//   Σ q·c = (Σ m·a′·c − Σ ((m·l) mod 16)·c) / 16,
// the first a triangle sum again, and the second a correction that depends on
// m only through m mod 16. Above the output row Y (m = row − (Y − r − 1)) and
// below it (m = (Y + r + 1) − row) that is the row number modulo 16 shifted by
// a phase fixed for the output row. Sixteen window sums per column, one per
// phase φ, hold Σ ((row − φ)·l mod 16)·c over the rows above and
// Σ ((φ + 2r + 2 − row)·l mod 16)·c over the rows below, so that the one at
// φ = (Y − r − 1) mod 16 is the output row's correction. Moving down one row
// adds and takes away four terms, each below 16 · 256: as bytes, a term's
// factor ((ρ·l) mod 16, negated where the term leaves) steps from one phase to
// the next by adding ∓l modulo 16, and one multiply-add of bytes gives two
// terms' sum, one of 16-bit words the four. Pixels with a′ a multiple of 16
// (alpha 0 and 255 among them) add nothing to the correction and are skipped.
// All of it is exact integer arithmetic: in 32 bits modulo 2³², where every
// true result is below 2³².
//
// The target pragma covers only the code below it, so no inline function from
// a header is compiled for AVX2 and picked by the linker for portable code.
#include "blur_kernels.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "kyr_core/cpu.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

#include "blur_band_bytes.hpp"

namespace kyr_effects::detail {

namespace {

using kyr_core::ColorBgra;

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

// Column record i, at columns + 8 · (i + 1): the numerators [S3, S4, S5, S2]
// and the weights [S1, S1, S1, S0] as doubles, so that one division by the
// weights (scaled) gives blue, green, red and alpha.
double* record(double* columns, std::int64_t i) { return columns + 8 * (i + 1); }

void store_record(double* columns, std::int64_t i, __m128i numerators, __m256d weights) {
  double* at = record(columns, i);
  _mm256_store_pd(at, _mm256_cvtepi32_pd(numerators));
  _mm256_store_pd(at + 4, weights);
}

// Records [begin, end) from the strip's column sums, whose index 0 is `begin`.
void build_records(double* columns, std::int64_t begin, std::int64_t end, const std::uint32_t* s1,
                   const std::uint32_t* s2, const std::uint32_t* s3, const std::uint32_t* s4, const std::uint32_t* s5,
                   double s0) {
  const __m256d total = _mm256_set1_pd(s0);
  // The lane is a type so that the permute's immediate is a constant expression.
  const auto weights = [&](__m256d s1x4, auto lane) {
    return _mm256_blend_pd(_mm256_permute4x64_pd(s1x4, decltype(lane)::value * 0x55), total, 0b1000);
  };
  const std::int64_t count = end - begin;
  std::int64_t j = 0;
  for (; j + 4 <= count; j += 4) {
    // Transpose four columns of (S3, S4, S5, S2).
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s3 + j));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s4 + j));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s5 + j));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s2 + j));
    const __m256d w = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + j)));
    const __m128i bg_lo = _mm_unpacklo_epi32(b, g), ra_lo = _mm_unpacklo_epi32(r, a);
    const __m128i bg_hi = _mm_unpackhi_epi32(b, g), ra_hi = _mm_unpackhi_epi32(r, a);
    store_record(columns, begin + j, _mm_unpacklo_epi64(bg_lo, ra_lo), weights(w, std::integral_constant<int, 0>{}));
    store_record(columns, begin + j + 1, _mm_unpackhi_epi64(bg_lo, ra_lo),
                 weights(w, std::integral_constant<int, 1>{}));
    store_record(columns, begin + j + 2, _mm_unpacklo_epi64(bg_hi, ra_hi),
                 weights(w, std::integral_constant<int, 2>{}));
    store_record(columns, begin + j + 3, _mm_unpackhi_epi64(bg_hi, ra_hi),
                 weights(w, std::integral_constant<int, 3>{}));
  }
  for (; j < count; ++j) {
    const __m128i v = _mm_setr_epi32(static_cast<int>(s3[j]), static_cast<int>(s4[j]), static_cast<int>(s5[j]),
                                     static_cast<int>(s2[j]));
    const double w = s1[j];
    store_record(columns, begin + j, v, _mm256_setr_pd(w, w, w, s0));
  }
}

void zero_records(double* columns, std::int64_t begin, std::int64_t end) {
  for (std::int64_t i = begin; i < end; ++i) {
    _mm256_store_pd(record(columns, i), _mm256_setzero_pd());
    _mm256_store_pd(record(columns, i) + 4, _mm256_setzero_pd());
  }
}

inline void emit(__m256d numerators, __m256d weights, ColorBgra* out) {
  // [d, d, d, S0] with d = S1 >> 8: a power-of-two scale and a floor, both exact.
  const __m256d divisors =
      _mm256_floor_pd(_mm256_mul_pd(weights, _mm256_setr_pd(1.0 / 256, 1.0 / 256, 1.0 / 256, 1.0)));
  if (_mm256_movemask_pd(_mm256_cmp_pd(divisors, _mm256_setzero_pd(), _CMP_EQ_OQ)) != 0) {
    *out = {};
    return;
  }
  const __m256d q = _mm256_min_pd(_mm256_div_pd(numerators, divisors), _mm256_set1_pd(255.0));
  const __m128i bytes32 = _mm256_cvttpd_epi32(q);
  const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(bytes32, bytes32), _mm_setzero_si128());
  *out = ColorBgra::from_u32(static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed)));
}

// The horizontal pass, fed strip by strip. The triangle sum moves one column by
// adding 16 · D, D being the difference of the box sums of sets u + r … u + 2r
// and u − 1 … u + r − 1; D itself moves by set(u + 2r) − 2 · set(u + r − 1) +
// set(u − 2). Two columns per step keep both running sums to one dependent
// operation per two columns.
class Horizontal {
 public:
  Horizontal(const double* columns, std::int64_t radius, ColorBgra* out) : columns_(columns), r_(radius), out_(out) {}

  // Emits the output columns below `limit`; their records must be complete.
  void advance(std::int64_t limit) {
    if (next_ >= limit) return;
    if (next_ == 0) start();
    const __m256d sixteen = _mm256_set1_pd(16.0);
    std::int64_t u = next_;
    for (; u + 1 < limit; u += 2) {
      const __m256d e1_n = step(u, 0), e2_n = step(u + 1, 0);
      const __m256d e1_w = step(u, 4), e2_w = step(u + 1, 4);
      const __m256d d1_n = _mm256_add_pd(diff_n_, e1_n), d1_w = _mm256_add_pd(diff_w_, e1_w);
      const __m256d s1_n = _mm256_fmadd_pd(d1_n, sixteen, sum_n_), s1_w = _mm256_fmadd_pd(d1_w, sixteen, sum_w_);
      diff_n_ = _mm256_add_pd(diff_n_, _mm256_add_pd(e1_n, e2_n));
      diff_w_ = _mm256_add_pd(diff_w_, _mm256_add_pd(e1_w, e2_w));
      sum_n_ = _mm256_fmadd_pd(_mm256_add_pd(d1_n, diff_n_), sixteen, sum_n_);
      sum_w_ = _mm256_fmadd_pd(_mm256_add_pd(d1_w, diff_w_), sixteen, sum_w_);
      emit(s1_n, s1_w, out_ + u);
      emit(sum_n_, sum_w_, out_ + u + 1);
    }
    for (; u < limit; ++u) {
      diff_n_ = _mm256_add_pd(diff_n_, step(u, 0));
      diff_w_ = _mm256_add_pd(diff_w_, step(u, 4));
      sum_n_ = _mm256_fmadd_pd(diff_n_, sixteen, sum_n_);
      sum_w_ = _mm256_fmadd_pd(diff_w_, sixteen, sum_w_);
      emit(sum_n_, sum_w_, out_ + u);
    }
    next_ = u;
  }

 private:
  __m256d load(std::int64_t i, int half) const { return _mm256_load_pd(columns_ + 8 * (i + 1) + half); }

  __m256d step(std::int64_t u, int half) const {
    const __m256d mid = load(u + r_ - 1, half);
    return _mm256_add_pd(_mm256_sub_pd(load(u + 2 * r_, half), _mm256_add_pd(mid, mid)), load(u - 2, half));
  }

  // Output column 0 directly, and D before column 1: sets r … 2r less sets −1 … r − 1.
  void start() {
    for (std::int64_t k = 0; k <= 2 * r_; ++k) {
      const __m256d t = _mm256_set1_pd(static_cast<double>(16 * (r_ + 1 - (k > r_ ? k - r_ : r_ - k))));
      sum_n_ = _mm256_fmadd_pd(load(k, 0), t, sum_n_);
      sum_w_ = _mm256_fmadd_pd(load(k, 4), t, sum_w_);
    }
    for (std::int64_t j = r_; j <= 2 * r_; ++j) {
      diff_n_ = _mm256_add_pd(diff_n_, load(j, 0));
      diff_w_ = _mm256_add_pd(diff_w_, load(j, 4));
    }
    for (std::int64_t j = -1; j < r_; ++j) {
      diff_n_ = _mm256_sub_pd(diff_n_, load(j, 0));
      diff_w_ = _mm256_sub_pd(diff_w_, load(j, 4));
    }
    emit(sum_n_, sum_w_, out_);
    next_ = 1;
  }

  const double* columns_;
  std::int64_t r_;
  ColorBgra* out_;
  std::int64_t next_ = 0;
  __m256d sum_n_ = _mm256_setzero_pd(), sum_w_ = _mm256_setzero_pd();
  __m256d diff_n_ = _mm256_setzero_pd(), diff_w_ = _mm256_setzero_pd();
};

}  // namespace

void blur_row_avx2(const BlurRow& job, std::span<ColorBgra> out, BlurScratch scratch) {
  const std::int64_t r = job.radius, w = job.width;
  const std::int64_t src_w = job.source.width(), src_h = job.source.height();
  const std::int64_t first = std::int64_t{job.x} - r;  // source column of set 0
  const std::int64_t n = w + 2 * r;
  // Sets [v0, v1) lie over source columns; rows k_lo … k_hi of the window over source rows.
  const std::int64_t v0 = max64(0, -first), v1 = min64(n, src_w - first);
  const std::int64_t k_lo = max64(0, r - std::int64_t{job.y}), k_hi = min64(2 * r, src_h - 1 - job.y + r);
  const auto weight = [r](std::int64_t k) { return 16 * (r + 1 - (k > r ? k - r : r - k)); };
  std::int64_t s0 = 0;
  for (std::int64_t k = k_lo; k <= k_hi; ++k) s0 += weight(k);

  std::uint32_t* s1 = scratch.column_sums;
  std::uint32_t* s2 = s1 + blur_strip_stride;
  std::uint32_t* s3 = s2 + blur_strip_stride;
  std::uint32_t* s4 = s3 + blur_strip_stride;
  std::uint32_t* s5 = s4 + blur_strip_stride;
  double* columns = scratch.columns;
  zero_records(columns, -1, 0);
  Horizontal horizontal(columns, r, out.data());

  // Strip by strip: the vertical sums of a strip's columns, their records, and
  // every output column whose window now lies in finished records. A strip's
  // pixels and sums stay in the first-level cache across all its rows.
  for (std::int64_t begin = 0; begin < n; begin += blur_strip_columns) {
    const std::int64_t end = min64(begin + blur_strip_columns, n);
    const std::int64_t lo = max64(begin, v0), hi = min64(end, v1);
    if (lo < hi) {
      zero_records(columns, begin, lo);
      zero_records(columns, hi, end);
      for (std::uint32_t* s : {s1, s2, s3, s4, s5}) std::memset(s, 0, static_cast<std::size_t>(hi - lo) * 4);
      for (std::int64_t k = k_lo; k <= k_hi; ++k) {
        const ColorBgra* row = job.source.row(static_cast<std::uint32_t>(std::int64_t{job.y} + k - r)).data();
        add_row(row + (first + lo), static_cast<std::int32_t>(weight(k)), hi - lo, s1, s2, s3, s4, s5);
      }
      build_records(columns, lo, hi, s1, s2, s3, s4, s5, static_cast<double>(s0));
    } else {
      zero_records(columns, begin, end);
    }
    horizontal.advance(min64(w, end - 2 * r));
  }
}

namespace {

// Pixels read ahead of the rows of a chunk (see band_phase_chunk_avx2).
constexpr std::int64_t prefetch_ahead = 64;

// A chunk's step of a band (BlurBandPhases) with the correction sums phase by
// phase: a phase's four sums stay in registers across the chunk's rows, and
// the rows' products add up in 16-bit words before they widen. A byte
// multiply-add's word is one term entering less one leaving, within
// ±15 · 255, so the words of up to eight rows stay within ±2¹⁵
// (blur_band_chunk_rows is 8). The triangle sums move down with the same
// pixels, and each row's column sums wait, uncorrected, for its phase.
void band_phase_chunk_avx2(const BlurBandPhases& chunk) {
  static_assert(blur_band_chunk_rows <= 8, "the rows' products must fit a 16-bit word");
  const __m256i zero = _mm256_setzero_si256();
  // The terms that leave are subtracted.
  const __m256i signs = _mm256_set1_epi32(static_cast<int>(0xFF01FF01u));
  const __m256i low_nibbles = _mm256_set1_epi8(15);
  const __m256i ones = _mm256_set1_epi16(1);
  const std::int64_t r = chunk.radius, stride = chunk.sums_stride;
  BandTerms terms[blur_band_chunk_rows];
  __m256i factors[blur_band_chunk_rows], steps[blur_band_chunk_rows];
  std::int64_t row_of[blur_band_chunk_rows];
  bool corrected[blur_band_chunk_rows];
  for (std::int64_t b = 0; b < chunk.blocks; ++b) {
    const std::int64_t j = 8 * b, count = chunk.columns - j < 8 ? chunk.columns - j : 8;
    std::uint32_t* block = chunk.state + b * chunk.block_words;
    std::uint32_t* sums = block + 120;
    std::int64_t& last_fraction = chunk.last_fraction[b];
    // The rows with a pixel whose a′ is not a multiple of 16; the others add nothing.
    std::int64_t rows = 0;
    for (std::int64_t i = 0; i < chunk.rows; ++i) {
      const std::int64_t y = chunk.y + i;
      // Twenty-four rows stream at once, more than the processor follows by itself.
      if (j + prefetch_ahead < chunk.columns)
        for (const ColorBgra* row : {chunk.now[i], chunk.old[i], chunk.next[i]})
          if (row) _mm_prefetch(reinterpret_cast<const char*>(row + j + prefetch_ahead), _MM_HINT_T0);
      const __m256i now = chunk.now[i] ? band_pixels(chunk.now[i] + j, count) : zero;
      const __m256i old = chunk.old[i] ? band_pixels(chunk.old[i] + j, count) : zero;
      const __m256i next = chunk.next[i] ? band_pixels(chunk.next[i] + j, count) : zero;
      const __m256i l_now = band_fraction(now), l_old = band_fraction(old), l_next = band_fraction(next);
      const __m256i fractions = _mm256_or_si256(_mm256_or_si256(l_now, l_old), l_next);
      if (!_mm256_testz_si256(fractions, fractions)) {
        terms[rows] = band_terms(now, old, next);
        const BandFactors f = band_factors(l_now, l_old, l_next, y, r);
        factors[rows] = f.factors;
        steps[rows] = f.step;
        row_of[rows++] = i;
      }
      if (!_mm256_testz_si256(l_next, l_next)) last_fraction = y + r + 1;
      __m256i t[5];
      band_triangles(block, now, old, next, t);
      std::uint32_t* out = band_row_sums(chunk, i, b);
      // No pixel of the window adds to the correction: it is 0.
      corrected[i] = out && last_fraction >= y - r;
      if (!corrected[i]) {
        if (out) band_store_sums(out, stride, t, nullptr);
        continue;
      }
      // The row's S2 … S5 are finished below, once its phase's sums stand.
      band_store(out, _mm256_slli_epi32(t[0], 4));
      for (int ch = 1; ch < 5; ++ch) band_store(out + ch * stride, t[ch]);
    }
    for (std::int64_t phase = 0; phase < 16; ++phase) {
      std::uint32_t* at = sums + phase * 32;
      __m256i acc[4], words[4];
#pragma GCC unroll 4
      for (int ch = 0; ch < 4; ++ch) acc[ch] = band_load(at + ch * 8), words[ch] = zero;
      std::int64_t next_row = 0;
      const auto add_rows = [&](std::int64_t through) {
        for (; next_row < rows && row_of[next_row] <= through; ++next_row) {
          const __m256i k = _mm256_sign_epi8(factors[next_row], signs);
#pragma GCC unroll 4
          for (int ch = 0; ch < 4; ++ch)
            words[ch] = _mm256_add_epi16(words[ch], _mm256_maddubs_epi16(terms[next_row].c[ch], k));
          factors[next_row] = _mm256_and_si256(_mm256_add_epi8(factors[next_row], steps[next_row]), low_nibbles);
        }
      };
      // The one row of the chunk whose correction is this phase's sums takes them as they stand after it.
      const std::int64_t i = (phase - (chunk.y - r - 1)) & 15;
      if (i < chunk.rows && corrected[i]) {
        add_rows(i);
        std::uint32_t* out = band_row_sums(chunk, i, b);
#pragma GCC unroll 4
        for (int ch = 0; ch < 4; ++ch) {
          // The sums so far go on in 32 bits, the rows after i in fresh words.
          acc[ch] = _mm256_add_epi32(acc[ch], _mm256_madd_epi16(words[ch], ones));
          words[ch] = zero;
          std::uint32_t* s = out + (ch + 1) * stride;
          band_store(s, _mm256_srli_epi32(_mm256_sub_epi32(band_load(s), acc[ch]), 4));
        }
      }
      add_rows(chunk.rows);
#pragma GCC unroll 4
      for (int ch = 0; ch < 4; ++ch)
        band_store(at + ch * 8, _mm256_add_epi32(acc[ch], _mm256_madd_epi16(words[ch], ones)));
    }
  }
}

}  // namespace

// Words of one block's state: the triangle sums, then 16 phases × 4 channels × 8 lanes.
constexpr std::int64_t band_block_words = 120 + 512;

void blur_band_avx2(const BlurBand& band, BlurBandScratch scratch, BlurBandSink& sink) {
  const std::int64_t r = band.radius, w = band.width;
  const std::int64_t src_w = band.source.width(), src_h = band.source.height();
  const std::int64_t first = std::int64_t{band.x} - r;  // source column of set 0
  const std::int64_t n = w + 2 * r;
  const std::int64_t v0 = max64(0, -first), v1 = min64(n, src_w - first);
  const std::int64_t stride = (v1 - v0 + 7) & ~std::int64_t{7};
  const auto weight = [r](std::int64_t k) { return 16 * (r + 1 - (k > r ? k - r : r - k)); };

  // Per block of eight columns, in one run of memory so that a block's state
  // streams through the cache as a whole: the triangle sums of the five
  // triangle channels with what moves them (band_triangles), then the
  // correction's window sums, 16 phases × 4 channels. Then per block the last row whose
  // pixels add to the correction, and the column sums of the rows of a chunk.
  const std::int64_t blocks = stride / 8;
  std::uint32_t* state = scratch.words;
  std::memset(state, 0, static_cast<std::size_t>(blocks * band_block_words) * 4);
  auto* last_fraction = reinterpret_cast<std::int64_t*>(state + blocks * band_block_words);
  for (std::int64_t b = 0; b < blocks; ++b) last_fraction[b] = INT64_MIN;
  std::uint32_t* column_sums = state + blocks * band_block_words + 2 * blocks;
  double* columns = scratch.columns;
  zero_records(columns, -1, v0);
  zero_records(columns, v1, n);

  // Rows above y_begin − r are taken as transparent: the sums start from zero
  // there, and by the first output row every row they cover is a real one.
  const std::int64_t y_begin = band.y_begin, y_end = band.y_end;
  const std::int64_t top = max64(y_begin - r, 0);
  const auto source_row = [&](std::int64_t y) -> const ColorBgra* {
    if (y < top || y >= src_h) return nullptr;
    return band.source.row(static_cast<std::uint32_t>(y)).data() + (first + v0);
  };

  // The correction sums on byte dot products where the processor has them.
  const bool dot_products = kyr_core::cpu_features().avx512vnni;
  // Until row `top` enters the window below, every row the sums cover is transparent and they stay zero.
  for (std::int64_t chunk_y = max64(y_begin - 2 * r - 1, top - r - 1); chunk_y < y_end;
       chunk_y += blur_band_chunk_rows) {
    BlurBandPhases chunk{.state = state,
                         .block_words = band_block_words,
                         .last_fraction = last_fraction,
                         .column_sums = column_sums,
                         .sums_stride = stride,
                         .first_output = y_begin,
                         .blocks = blocks,
                         .columns = v1 - v0,
                         .y = chunk_y,
                         .rows = min64(blur_band_chunk_rows, y_end - chunk_y),
                         .radius = r};
    for (std::int64_t i = 0; i < chunk.rows; ++i) {
      chunk.now[i] = source_row(chunk_y + i);
      chunk.old[i] = source_row(chunk_y + i - r - 1);
      chunk.next[i] = source_row(chunk_y + i + r + 1);
    }
    if (dot_products)
      blur_band_phases_avx512(chunk);
    else
      band_phase_chunk_avx2(chunk);

    for (std::int64_t i = 0; i < chunk.rows; ++i) {
      const std::int64_t y = chunk_y + i;
      if (y < y_begin) continue;
      ColorBgra* out = sink.row(static_cast<std::uint32_t>(y));
      if (!out) return;
      const std::int64_t k_lo = max64(0, r - y), k_hi = min64(2 * r, src_h - 1 - y + r);
      std::int64_t s0 = 0;
      for (std::int64_t k = k_lo; k <= k_hi; ++k) s0 += weight(k);
      const std::uint32_t* s = column_sums + i * 5 * stride;
      build_records(columns, v0, v1, s, s + stride, s + 2 * stride, s + 3 * stride, s + 4 * stride,
                    static_cast<double>(s0));
      Horizontal horizontal(columns, r, out);
      horizontal.advance(w);
      sink.done(static_cast<std::uint32_t>(y));
    }
  }
}

}  // namespace kyr_effects::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
