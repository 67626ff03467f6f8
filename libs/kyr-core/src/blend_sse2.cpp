// Normal compositing on SSE2, four pixels at a time. Every x86-64 processor
// has SSE2, so this is what one without AVX2 runs, with no feature test; it
// is the AVX2 Normal row's arithmetic in 128-bit vectors, built from the
// instructions SSE2 has (no byte shuffle, no 32-bit pack).
#include "blend_kernels.hpp"

#if defined(__SSE2__)

#include <emmintrin.h>

namespace kyr_core::detail {

namespace {

// mul255 of bytes in 32-bit lanes: the product and its rounding fit the low
// word, and ⌊t · 257 / 2¹⁶⌋ is (t + ⌊t / 256⌋) / 256 for t < 2¹⁶.
inline __m128i mul255(__m128i a, __m128i b) {
  return _mm_mulhi_epu16(_mm_add_epi32(_mm_mullo_epi16(a, b), _mm_set1_epi32(128)), _mm_set1_epi32(257));
}

template <bool FullOpacity>
std::size_t normal_blocks(ColorBgra* dst, const ColorBgra* src, std::size_t n, std::uint8_t opacity) {
  const __m128i byte = _mm_set1_epi32(255);
  const __m128i op_alpha = _mm_set1_epi32(opacity);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i sa = _mm_srli_epi32(s, 24);
    if constexpr (!FullOpacity) sa = mul255(sa, op_alpha);
    const __m128i wb = mul255(_mm_sub_epi32(byte, sa), _mm_srli_epi32(d, 24));
    const __m128i ra = _mm_add_epi32(wb, sa);
    // Where ra = 0 every numerator is 0 too: dividing by 1 gives the
    // transparent pixel the formula asks for.
    const __m128 ra_nonzero = _mm_max_ps(_mm_cvtepi32_ps(ra), _mm_set1_ps(1.0f));
    // (1 + 2⁻²⁰) / ra, rounded, lies above 1/ra by less than a relative 2⁻¹⁹,
    // so each product n · (1/ra) rounds to at least an integer quotient n / ra
    // and stays within 255 · 2⁻¹⁹ above any other, which sits at least 1/255
    // below the next integer: truncation is exact with no bias to add.
    const __m128 reciprocal_ra = _mm_div_ps(_mm_set1_ps(1.0f + 0x1p-20f), ra_nonzero);
    // wb·B + Sa·S in one multiply-add of the pair (B, S) in each lane.
    const __m128i weights = _mm_or_si128(wb, _mm_slli_epi32(sa, 16));
    // The pairs by interleaving alone: each pixel's backdrop and source bytes
    // side by side make a 16-bit unit per channel, two rounds of interleaving
    // units gather the units by channel, and widening their bytes to words
    // lays each pair in its pixel's lane: nine instructions for the three
    // channels, where masking and shifting each channel took thirteen.
    const __m128i units_01 = _mm_unpacklo_epi8(d, s), units_23 = _mm_unpackhi_epi8(d, s);
    const __m128i units_02 = _mm_unpacklo_epi16(units_01, units_23), units_13 = _mm_unpackhi_epi16(units_01, units_23);
    const __m128i blue_green = _mm_unpacklo_epi16(units_02, units_13);
    const __m128i red_alpha = _mm_unpackhi_epi16(units_02, units_13);
    const __m128i zero = _mm_setzero_si128();
    const auto channel = [&](__m128i pairs) {
      return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_madd_epi16(pairs, weights)), reciprocal_ra));
    };
    const __m128i b = channel(_mm_unpacklo_epi8(blue_green, zero));
    const __m128i g = channel(_mm_unpackhi_epi8(blue_green, zero));
    const __m128i r = channel(_mm_unpacklo_epi8(red_alpha, zero));
    const __m128i out = _mm_or_si128(_mm_or_si128(b, _mm_slli_epi32(g, 8)),
                                     _mm_or_si128(_mm_slli_epi32(r, 16), _mm_slli_epi32(ra, 24)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
  }
  return i;
}

}  // namespace

std::size_t sse2_normal_blocks(ColorBgra* dst, const ColorBgra* src, std::size_t n, std::uint8_t opacity) {
  return opacity == 255 ? normal_blocks<true>(dst, src, n, opacity) : normal_blocks<false>(dst, src, n, opacity);
}

}  // namespace kyr_core::detail

#endif  // __SSE2__
