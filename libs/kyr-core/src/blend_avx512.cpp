// Normal compositing on AVX-512, sixteen pixels at a time: the mode that
// flattening spends nearly all its time in. The arithmetic is that of the
// AVX2 rows (see blend_avx2.cpp for why each step is exact) on lanes twice as
// wide; entered only when the processor has AVX-512 F and BW.
#include "blend_kernels.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif
// GCC 12's intrinsics start from a deliberately undefined vector, which its
// own uninitialised-use warning then reports.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "blend_avx512_normal.hpp"

namespace kyr_core::detail {

namespace {

// The byte pairs (backdrop, source) of one channel, as in the AVX2 rows.
inline v16 channel_pairs(v16 d, v16 s, int channel) {
  const auto lane_mask = [](int low, int high) {
    const auto at = [](int byte, int pixel) { return static_cast<char>(byte < 0 ? -1 : 4 * pixel + byte); };
    return _mm_setr_epi8(at(low, 0), -1, at(high, 0), -1, at(low, 1), -1, at(high, 1), -1, at(low, 2), -1,
                         at(high, 2), -1, at(low, 3), -1, at(high, 3), -1);
  };
  const v16 from_d = _mm512_broadcast_i32x4(lane_mask(channel, -1));
  const v16 from_s = _mm512_broadcast_i32x4(lane_mask(-1, channel));
  // Byte 2 of every 32-bit lane, where the source byte of the pair sits, is
  // shuffled in over the backdrop's pairs: one instruction fewer than two
  // shuffles and an or.
  constexpr __mmask64 source_bytes = 0x4444444444444444;
  return _mm512_mask_shuffle_epi8(_mm512_shuffle_epi8(d, from_d), source_bytes, s, from_s);
}

inline v16 pack_pixels(v16 b, v16 g, v16 r, v16 a) {
  const v16 bytes = _mm512_packus_epi16(_mm512_packus_epi32(b, g), _mm512_packus_epi32(r, a));
  const v16 transpose =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
  return _mm512_shuffle_epi8(bytes, transpose);
}

}  // namespace

std::size_t avx512_normal_blocks(ColorBgra* dst, const ColorBgra* src, std::size_t n, std::uint8_t opacity) {
  struct Bytes {
    static v16 pairs(v16 d, v16 s, int channel) { return channel_pairs(d, s, channel); }
    static v16 pack(v16 b, v16 g, v16 r, v16 a) { return pack_pixels(b, g, r, a); }
  };
  return opacity == 255 ? normal_blocks<true, Bytes>(dst, src, n, opacity)
                        : normal_blocks<false, Bytes>(dst, src, n, opacity);
}

// The Normal arithmetic above with Sa the colour's alpha scaled by each
// pixel's cover, as in the AVX2 rows.
std::size_t avx512_paint_cover_blocks(ColorBgra* out, const ColorBgra* before, const std::uint8_t* cover, std::size_t n,
                                      ColorBgra color) {
  const v16 full = splat(255);
  const v16 color_alpha = splat(color.a);
  const v16 color_b = splat(color.b << 16), color_g = splat(color.g << 16), color_r = splat(color.r << 16);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const v16 d = _mm512_loadu_si512(before + i);
    const __m128i v_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cover + i));
    if (_mm_testz_si128(v_bytes, v_bytes)) {
      _mm512_storeu_si512(out + i, d);
      continue;
    }
    const v16 v = _mm512_cvtepu8_epi32(v_bytes);
    const v16 sa = mul255(v, color_alpha);
    const v16 wb = mul255(_mm512_sub_epi32(full, sa), _mm512_srli_epi32(d, 24));
    const v16 ra = _mm512_add_epi32(wb, sa);
    // ra = 0 gives the transparent pixel as in normal_blocks.
    const __m512 reciprocal_ra = _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_cvtepi32_ps(ra));
    const v16 weights = _mm512_or_si512(wb, _mm512_slli_epi32(sa, 16));
    const auto channel = [&](int shift, v16 color_c) {
      const v16 pairs = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(d, shift), full), color_c);
      return bounded_quotient(_mm512_madd_epi16(pairs, weights), reciprocal_ra);
    };
    const v16 painted = pack_pixels(channel(0, color_b), channel(8, color_g), channel(16, color_r), ra);
    _mm512_storeu_si512(out + i, _mm512_mask_blend_epi32(_mm512_test_epi32_mask(v, v), d, painted));
  }
  return i;
}

}  // namespace kyr_core::detail

#pragma GCC diagnostic pop
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // __x86_64__
