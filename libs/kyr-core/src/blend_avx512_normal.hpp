#pragma once
// Normal compositing on AVX-512, shared by the kernel files that differ in how
// they move bytes (blend_avx512.cpp, blend_vbmi_avx512.cpp). Included by each
// inside its target region, after <immintrin.h>, so every copy is compiled for
// its own file's instructions and stays private to it.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "blend_kernels.hpp"

namespace kyr_core::detail {

namespace {

using v16 = __m512i;

inline v16 splat(int v) { return _mm512_set1_epi32(v); }

inline v16 mul255(v16 a, v16 b) {
  return _mm512_mulhi_epu16(_mm512_add_epi32(_mm512_mullo_epi16(a, b), splat(128)), splat(257));
}

inline v16 bounded_quotient(v16 n, __m512 reciprocal_d) {
  return _mm512_cvttps_epi32(_mm512_fmadd_ps(_mm512_cvtepi32_ps(n), reciprocal_d, _mm512_set1_ps(1.0f / 1024)));
}

// Sixteen pixels at a time. `Bytes::pairs(d, s, channel)` gives a channel's
// byte pairs, the backdrop's byte in the low half of each lane and the
// source's in the high half; `Bytes::pack(b, g, r, a)` the pixels of four
// lanes of values up to 255.
template <bool FullOpacity, class Bytes>
std::size_t normal_blocks(ColorBgra* dst, const ColorBgra* src, std::size_t n, std::uint8_t opacity) {
  const v16 full = splat(255);
  const v16 op_alpha = splat(opacity);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const v16 d = _mm512_loadu_si512(dst + i);
    const v16 s = _mm512_loadu_si512(src + i);
    v16 sa = _mm512_srli_epi32(s, 24);
    if constexpr (!FullOpacity) sa = mul255(sa, op_alpha);
    const v16 wb = mul255(_mm512_sub_epi32(full, sa), _mm512_srli_epi32(d, 24));
    const v16 ra = _mm512_add_epi32(wb, sa);
    // Where ra = 0 the reciprocal is infinite and every numerator 0: the
    // quotient is NaN, which converts to the most negative integer, whose
    // saturated and whose low byte are both 0: the transparent pixel the
    // formula asks for.
    const __m512 reciprocal_ra = _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_cvtepi32_ps(ra));
    // At full opacity Sa is the source's own alpha byte: the high half of each
    // lane shifted down by a byte puts it in place over wb in one instruction.
    v16 weights;
    if constexpr (FullOpacity)
      weights = _mm512_mask_srli_epi16(wb, 0xAAAAAAAA, s, 8);
    else
      weights = _mm512_or_si512(wb, _mm512_slli_epi32(sa, 16));
    const auto channel = [&](int c) {
      return bounded_quotient(_mm512_madd_epi16(Bytes::pairs(d, s, c), weights), reciprocal_ra);
    };
    _mm512_storeu_si512(dst + i, Bytes::pack(channel(0), channel(1), channel(2), ra));
  }
  return i;
}

}  // namespace

}  // namespace kyr_core::detail
