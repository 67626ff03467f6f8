// Wet mixing of eight pixels at a time. Every lane runs the plain loop's float
// operations in their order (no fused multiply-add: the library is built with
// contraction off), and the table look-ups read the same tables, so the bytes
// and the mixed values are the plain loop's.
//
// The target pragma covers only the code below it, so no inline function from
// a header is compiled for AVX2 and picked by the linker for portable code.
#include "wet_kernels.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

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

[[gnu::always_inline]] inline __m256 wet_mix(__m256 from, __m256 to, __m256 t) {
  return _mm256_add_ps(from, _mm256_mul_ps(_mm256_sub_ps(to, from), t));
}

[[gnu::always_inline]] inline Quad wet_mix(const Quad& from, const Quad& to, __m256 t) {
  return {wet_mix(from.r, to.r, t), wet_mix(from.g, to.g, t), wet_mix(from.b, to.b, t), wet_mix(from.a, to.a, t)};
}

// Table look-ups lane by lane. Scalar loads take about two thirds of the time
// of the gather instructions on the processors measured.
template <class T>
[[gnu::always_inline]] inline std::array<T, 8> lookup8(const T* table, __m256i index) {
  const __m128i low = _mm256_castsi256_si128(index), high = _mm256_extracti128_si256(index, 1);
  const auto i0 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(low));
  const auto i1 = static_cast<std::uint64_t>(_mm_extract_epi64(low, 1));
  const auto i2 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(high));
  const auto i3 = static_cast<std::uint64_t>(_mm_extract_epi64(high, 1));
  return {
      table[static_cast<std::uint32_t>(i0)], table[i0 >> 32], table[static_cast<std::uint32_t>(i1)], table[i1 >> 32],
      table[static_cast<std::uint32_t>(i2)], table[i2 >> 32], table[static_cast<std::uint32_t>(i3)], table[i3 >> 32]};
}

[[gnu::always_inline]] inline __m256 lookup(const float* table, __m256i index) {
  const std::array<float, 8> v = lookup8(table, index);
  return _mm256_set_m128(_mm_setr_ps(v[4], v[5], v[6], v[7]), _mm_setr_ps(v[0], v[1], v[2], v[3]));
}

[[gnu::always_inline]] inline __m256i lookup(const std::uint32_t* table, __m256i index) {
  const std::array<std::uint32_t, 8> v = lookup8(table, index);
  const auto lane = [](std::uint32_t x) { return static_cast<int>(x); };
  return _mm256_set_m128i(_mm_setr_epi32(lane(v[4]), lane(v[5]), lane(v[6]), lane(v[7])),
                          _mm_setr_epi32(lane(v[0]), lane(v[1]), lane(v[2]), lane(v[3])));
}

// The encoder's code for each lane of v (straight linear light): the code at
// the start of v's step, moved up by one from the step's threshold on.
[[gnu::always_inline]] inline __m256i wet_encode(__m256 v, const std::uint32_t* entries, __m256 first_threshold) {
  const __m256 positive = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ);
  const __m256 clamped = _mm256_and_ps(_mm256_min_ps(v, _mm256_set1_ps(1.0f)), positive);
  const __m256i step = _mm256_cvttps_epi32(_mm256_mul_ps(clamped, _mm256_set1_ps(4096.0f)));
  const __m256i entry = lookup(entries, step);
  // Where v lies in its step, counted in floats; the step's start, step / 4096, is exact.
  const __m256i start = _mm256_castps_si256(_mm256_mul_ps(_mm256_cvtepi32_ps(step), _mm256_set1_ps(1.0f / 4096)));
  const __m256i place = _mm256_sub_epi32(_mm256_castps_si256(clamped), start);
  const __m256i below = _mm256_blendv_epi8(_mm256_cmpgt_epi32(_mm256_srli_epi32(entry, 8), place),
                                           _mm256_castps_si256(_mm256_cmp_ps(clamped, first_threshold, _CMP_LT_OQ)),
                                           _mm256_cmpeq_epi32(step, _mm256_setzero_si256()));
  // below is -1 on the lanes that keep the step's code.
  const __m256i code =
      _mm256_add_epi32(_mm256_and_si256(entry, _mm256_set1_epi32(0xFF)), _mm256_add_epi32(below, _mm256_set1_epi32(1)));
  return _mm256_and_si256(code, _mm256_castps_si256(positive));
}

// Eight pixels of a row in linear light: the row's own bytes, or where the row
// ends early transparent lanes that stay unwritten.
struct Eight {
  __m256i pixels;
  __m256i mask;   // the mask bytes, one a lane
  __m256i lanes;  // all ones on the lanes inside the row
};

// The first n of eight bytes, one a lane, and 0 on the lanes past them; nothing past them is read.
[[gnu::always_inline]] inline __m256i load_bytes(const std::uint8_t* from, std::uint32_t n) {
  if (n >= 8) return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)));
  std::uint8_t bytes[8] = {};
  std::memcpy(bytes, from, n);
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
}

[[gnu::always_inline]] inline Eight load_eight(const kyr_core::ColorBgra* pixels, const std::uint8_t* mask,
                                               std::uint32_t n) {
  if (n >= 8) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels)), load_bytes(mask, n), _mm256_set1_epi32(-1)};
  }
  const __m256i lanes =
      _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  return {_mm256_maskload_epi32(reinterpret_cast<const int*>(pixels), lanes), load_bytes(mask, n), lanes};
}

// Pixel by pixel (r, g, b, a) from lanes: pixel j in the low half of result[j % 4] for j < 4, in
// the high half for j ≥ 4.
[[gnu::always_inline]] inline void interleave(const Quad& q, __m256 (&p)[4]) {
  const __m256 rg_lo = _mm256_unpacklo_ps(q.r, q.g), rg_hi = _mm256_unpackhi_ps(q.r, q.g);
  const __m256 ba_lo = _mm256_unpacklo_ps(q.b, q.a), ba_hi = _mm256_unpackhi_ps(q.b, q.a);
  p[0] = _mm256_shuffle_ps(rg_lo, ba_lo, 0x44);
  p[1] = _mm256_shuffle_ps(rg_lo, ba_lo, 0xEE);
  p[2] = _mm256_shuffle_ps(rg_hi, ba_hi, 0x44);
  p[3] = _mm256_shuffle_ps(rg_hi, ba_hi, 0xEE);
}

[[gnu::always_inline]] inline Quad decode(__m256i pixels, const float* linear) {
  const __m256i low_byte = _mm256_set1_epi32(0xFF);
  const __m256 a = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(pixels, 24)), _mm256_set1_ps(255.0f));
  return {_mm256_mul_ps(lookup(linear, _mm256_and_si256(_mm256_srli_epi32(pixels, 16), low_byte)), a),
          _mm256_mul_ps(lookup(linear, _mm256_and_si256(_mm256_srli_epi32(pixels, 8), low_byte)), a),
          _mm256_mul_ps(lookup(linear, _mm256_and_si256(pixels, low_byte)), a), _mm256_mul_ps(_mm256_set1_ps(1.0f), a)};
}

// One row of the pickup buffer sampled between its cells at every column of
// the rectangle (the first half of the bilinear sample), as four planes of
// `stride` floats.
void sample_buffer_row(const WetRows& job, std::uint32_t row, float* planes, std::size_t stride) {
  const LinearColor* cells = job.cells + std::size_t{row} * job.side;
  for (std::uint32_t c = 0; c < job.width; c += 8) {
    __m128 h[8];
    for (int j = 0; j < 8; ++j) {
      const WetAxis& x = job.columns[c + static_cast<std::uint32_t>(j)];
      const __m128 left = _mm_loadu_ps(&cells[x.i0].r);
      const __m128 right = _mm_loadu_ps(&cells[x.i1].r);
      h[j] = _mm_add_ps(left, _mm_mul_ps(_mm_sub_ps(right, left), _mm_set1_ps(x.t)));
    }
    // Four columns at a time to planes.
    const __m256 v0 = _mm256_set_m128(h[4], h[0]), v1 = _mm256_set_m128(h[5], h[1]);
    const __m256 v2 = _mm256_set_m128(h[6], h[2]), v3 = _mm256_set_m128(h[7], h[3]);
    const __m256 t0 = _mm256_unpacklo_ps(v0, v1), t1 = _mm256_unpackhi_ps(v0, v1);
    const __m256 t2 = _mm256_unpacklo_ps(v2, v3), t3 = _mm256_unpackhi_ps(v2, v3);
    _mm256_storeu_ps(planes + c, _mm256_shuffle_ps(t0, t2, 0x44));
    _mm256_storeu_ps(planes + stride + c, _mm256_shuffle_ps(t0, t2, 0xEE));
    _mm256_storeu_ps(planes + 2 * stride + c, _mm256_shuffle_ps(t1, t3, 0x44));
    _mm256_storeu_ps(planes + 3 * stride + c, _mm256_shuffle_ps(t1, t3, 0xEE));
  }
}

[[gnu::always_inline]] inline Quad blend(const Quad& where_not, const Quad& where, __m256 mask) {
  return {_mm256_blendv_ps(where_not.r, where.r, mask), _mm256_blendv_ps(where_not.g, where.g, mask),
          _mm256_blendv_ps(where_not.b, where.b, mask), _mm256_blendv_ps(where_not.a, where.a, mask)};
}

// Eight values as the first n pixels' LinearColor.
[[gnu::always_inline]] inline void store_values(const Quad& q, LinearColor* to, std::uint32_t n) {
  __m256 p[4];
  interleave(q, p);
  const __m256 v01 = _mm256_permute2f128_ps(p[0], p[1], 0x20), v23 = _mm256_permute2f128_ps(p[2], p[3], 0x20);
  const __m256 v45 = _mm256_permute2f128_ps(p[0], p[1], 0x31), v67 = _mm256_permute2f128_ps(p[2], p[3], 0x31);
  if (n == 8) {
    auto* dst = reinterpret_cast<float*>(to);
    _mm256_storeu_ps(dst, v01);
    _mm256_storeu_ps(dst + 8, v23);
    _mm256_storeu_ps(dst + 16, v45);
    _mm256_storeu_ps(dst + 24, v67);
    return;
  }
  alignas(32) float values[32];
  _mm256_store_ps(values, v01);
  _mm256_store_ps(values + 8, v23);
  _mm256_store_ps(values + 16, v45);
  _mm256_store_ps(values + 24, v67);
  std::memcpy(to, values, n * sizeof(LinearColor));
}

[[gnu::always_inline]] inline Quad load_planes(const float* planes, std::size_t stride, std::uint32_t c) {
  return {_mm256_loadu_ps(planes + c), _mm256_loadu_ps(planes + stride + c), _mm256_loadu_ps(planes + 2 * stride + c),
          _mm256_loadu_ps(planes + 3 * stride + c)};
}

[[gnu::always_inline]] inline void store_planes(const Quad& q, float* planes, std::size_t stride, std::uint32_t c) {
  _mm256_storeu_ps(planes + c, q.r);
  _mm256_storeu_ps(planes + stride + c, q.g);
  _mm256_storeu_ps(planes + 2 * stride + c, q.b);
  _mm256_storeu_ps(planes + 3 * stride + c, q.a);
}

// The two buffer rows sampled last, kept while the rectangle's rows go on
// sampling between them.
struct SampledRows {
  std::vector<float>& planes;
  std::size_t stride = 0;
  std::int64_t row[2] = {-1, -1};

  // The planes live on from dab to dab on each thread: small dabs come by the thousand.
  explicit SampledRows(std::uint32_t width) : planes(scratch()), stride((std::size_t{width} + 7) & ~std::size_t{7}) {
    if (planes.size() < 8 * stride) planes.resize(8 * stride);
  }

  static std::vector<float>& scratch() {
    thread_local std::vector<float> planes;
    return planes;
  }

  // The planes of buffer row `wanted`, keeping those of `keep`.
  const float* get(const WetRows& job, std::uint32_t wanted, std::uint32_t keep) {
    for (int s = 0; s < 2; ++s) {
      if (row[s] == wanted) return planes.data() + 4 * stride * s;
    }
    const int s = row[0] == keep ? 1 : 0;
    row[s] = wanted;
    float* at = planes.data() + 4 * stride * s;
    sample_buffer_row(job, wanted, at, stride);
    return at;
  }
};

}  // namespace

void wet_mix_rows_avx2(const WetRows& job, std::uint32_t begin, std::uint32_t end) {
  const __m256 unit = _mm256_set1_ps(255.0f);
  const __m256 k = _mm256_set1_ps(job.k);
  const Quad carried{_mm256_set1_ps(job.carried.r), _mm256_set1_ps(job.carried.g), _mm256_set1_ps(job.carried.b),
                     _mm256_set1_ps(job.carried.a)};
  const __m256 smear = _mm256_set1_ps(job.smear);
  const __m256 first_threshold = _mm256_set1_ps(job.first_threshold);
  SampledRows sampled(job.cells ? job.width : 0);
  for (std::uint32_t r = begin; r < end; ++r) {
    kyr_core::ColorBgra* row = job.pixels + std::size_t{r} * job.stride;
    const std::uint8_t* mask = job.mask + std::size_t{r} * job.width;
    const std::uint8_t* selected = job.selection ? job.selection + std::size_t{r} * job.selection_stride : nullptr;
    LinearColor* out_row = job.out + std::size_t{r} * job.width;
    const float* top = nullptr;
    const float* bottom = nullptr;
    __m256 ty = _mm256_setzero_ps();
    bool row_sampled = false;
    const bool keep = !job.exchanged || job.exchanged[r];
    const float* lin_row = job.lin ? job.lin + std::size_t{r} * 4 * job.lin_stride : nullptr;
    for (std::uint32_t c = 0; c < job.width; c += 8) {
      const std::uint32_t n = std::min(job.width - c, 8u);
      const Eight eight = load_eight(row + c, mask + c, n);
      // The pick-up decoded the runs its mask touches.
      const auto linear_of = [&] {
        if (lin_row && !_mm256_testz_si256(eight.mask, eight.mask)) return load_planes(lin_row, job.lin_stride, c);
        return decode(eight.pixels, job.linear);
      };
      const __m256i alpha_byte = _mm256_srli_epi32(eight.pixels, 24);
      // Pixels left alone read back as themselves, or transparent black at alpha 0.
      const __m256i kept = _mm256_andnot_si256(_mm256_cmpeq_epi32(alpha_byte, _mm256_setzero_si256()), eight.pixels);
      __m256 f = _mm256_mul_ps(k, _mm256_div_ps(_mm256_cvtepi32_ps(eight.mask), unit));
      if (selected) f = _mm256_mul_ps(f, _mm256_div_ps(_mm256_cvtepi32_ps(load_bytes(selected + c, n)), unit));
      const __m256 mixed = _mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_GT_OQ);
      __m256i result = kept;
      if (_mm256_movemask_ps(mixed) == 0) {
        if (keep) store_values(linear_of(), out_row + c, n);
      } else {
        const Quad lin = linear_of();
        Quad paint = carried;
        if (job.cells) {
          if (!row_sampled) {
            // Sampled once the row first needs them, so rows the mask leaves empty cost nothing.
            const WetAxis& y = job.rows[r];
            top = sampled.get(job, y.i0, y.i1);
            bottom = sampled.get(job, y.i1, y.i0);
            ty = _mm256_set1_ps(y.t);
            row_sampled = true;
          }
          paint = wet_mix(load_planes(top, sampled.stride, c), load_planes(bottom, sampled.stride, c), ty);
          if (job.smearing) paint = wet_mix(carried, paint, smear);
        }
        const Quad out = wet_mix(lin, paint, f);

        if (keep) store_values(blend(lin, out, mixed), out_row + c, n);

        // Back to pixels: alpha rounded half away from zero (x less its whole
        // part is exact for x in (0, 255]), colours divided by alpha and encoded.
        const __m256 visible = _mm256_cmp_ps(out.a, _mm256_set1_ps(1e-6f), _CMP_GT_OQ);
        const __m256 x = _mm256_mul_ps(_mm256_min_ps(out.a, _mm256_set1_ps(1.0f)), unit);
        const __m256i whole = _mm256_cvttps_epi32(_mm256_and_ps(x, visible));
        const __m256 half_up =
            _mm256_cmp_ps(_mm256_sub_ps(x, _mm256_cvtepi32_ps(whole)), _mm256_set1_ps(0.5f), _CMP_GE_OQ);
        const __m256i alpha = _mm256_sub_epi32(whole, _mm256_castps_si256(half_up));
        const __m256i blue = wet_encode(_mm256_div_ps(out.b, out.a), job.steps, first_threshold);
        const __m256i green = wet_encode(_mm256_div_ps(out.g, out.a), job.steps, first_threshold);
        const __m256i red = wet_encode(_mm256_div_ps(out.r, out.a), job.steps, first_threshold);
        __m256i packed = _mm256_or_si256(_mm256_or_si256(blue, _mm256_slli_epi32(green, 8)),
                                         _mm256_or_si256(_mm256_slli_epi32(red, 16), _mm256_slli_epi32(alpha, 24)));
        packed = _mm256_and_si256(packed, _mm256_castps_si256(visible));
        result = _mm256_blendv_epi8(kept, packed, _mm256_castps_si256(mixed));
      }
      if (n == 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + c), result);
      } else {
        _mm256_maskstore_epi32(reinterpret_cast<int*>(row + c), eight.lanes, result);
      }
    }
  }
}

void srgb8_encode_avx2(const float* values, std::uint8_t* codes, std::size_t n, const std::uint32_t* entries,
                       float first_threshold) {
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const __m256i code = wet_encode(_mm256_loadu_ps(values + i), entries, _mm256_set1_ps(first_threshold));
    alignas(32) std::int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), code);
    for (int j = 0; j < 8; ++j) codes[i + static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(lanes[j]);
  }
}

void wet_pickup_sums_avx2(const kyr_core::ColorBgra* pixels, std::size_t stride, const std::uint8_t* mask,
                          std::uint32_t width, std::uint32_t height, const float* linear, float sum[4], float& total,
                          float* lin_planes, std::size_t lin_stride) {
  // A pixel outside the mask adds (+0, +0, +0, +0): decoded values are never negative, so the
  // sums come out as when it is skipped.
  __m128 s = _mm_loadu_ps(sum);
  std::uint64_t whole = 0;  // Σ m, exact
  for (std::uint32_t r = 0; r < height; ++r) {
    const kyr_core::ColorBgra* row = pixels + std::size_t{r} * stride;
    const std::uint8_t* m = mask + std::size_t{r} * width;
    for (std::uint32_t c = 0; c < width; c += 8) {
      const Eight eight = load_eight(row + c, m + c, std::min(width - c, 8u));
      if (_mm256_testz_si256(eight.mask, eight.mask)) continue;
      const __m256 mf = _mm256_cvtepi32_ps(eight.mask);
      const Quad lin = decode(eight.pixels, linear);
      store_planes(lin, lin_planes + std::size_t{r} * 4 * lin_stride, lin_stride, c);
      __m256 p[4];
      interleave(
          {_mm256_mul_ps(lin.r, mf), _mm256_mul_ps(lin.g, mf), _mm256_mul_ps(lin.b, mf), _mm256_mul_ps(lin.a, mf)}, p);
      for (const __m256& v : p) s = _mm_add_ps(s, _mm256_castps256_ps128(v));
      for (const __m256& v : p) s = _mm_add_ps(s, _mm256_extractf128_ps(v, 1));
      const __m128i m16 = _mm_packus_epi32(_mm256_castsi256_si128(eight.mask), _mm256_extracti128_si256(eight.mask, 1));
      whole +=
          static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_sad_epu8(_mm_packus_epi16(m16, m16), _mm_setzero_si128())));
    }
  }
  _mm_storeu_ps(sum, s);
  // Whole numbers below 2^24 add exactly in floats, so this is the running float sum.
  if (whole <= (1u << 24)) {
    total = static_cast<float>(whole);
    return;
  }
  total = 0;
  for (std::uint32_t r = 0; r < height; ++r) {
    for (std::uint32_t c = 0; c < width; ++c) {
      if (const std::uint8_t b = mask[std::size_t{r} * width + c]) total += static_cast<float>(b);
    }
  }
}

}  // namespace kyr_brush::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
