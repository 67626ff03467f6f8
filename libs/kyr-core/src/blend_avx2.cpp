// The compositing rows on AVX2, eight pixels at a time, entered only when the
// processor has AVX2 and FMA (see blend.cpp). The target pragma covers only
// the code below it, so no inline function from a header is compiled for AVX2
// and picked by the linker for the portable code.
//
// Every quantity of the compositing formula is a byte or a byte product, so it
// fits the low 16 bits of a 32-bit lane and products use the 16-bit
// multiplier. Quotients come from reciprocals in single precision, exact for
// the range the formula uses (see bounded_quotient).
#include "blend_kernels.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <tuple>
#include <utility>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace kyr_core::detail {

namespace {

using v8 = __m256i;

inline v8 splat(int v) { return _mm256_set1_epi32(v); }
inline v8 mul(v8 a, v8 b) { return _mm256_mullo_epi16(a, b); }  // byte × byte fits 16 bits

// (t + ⌊t / 256⌋) / 256 with t = a·b + 128 < 2¹⁶ is ⌊t · 257 / 2¹⁶⌋: one
// high-half multiply in place of two shifts and an add.
inline v8 mul255(v8 a, v8 b) {
  return _mm256_mulhi_epu16(_mm256_add_epi32(mul(a, b), splat(128)), splat(257));
}

// 1/d for 1 ≤ d ≤ 255, correctly rounded (within a relative 2⁻²⁴). One
// division rather than the hardware estimate and a Newton step: the loops are
// bound by the other ports, and the divider is a unit of its own. Where d = 0
// the reciprocal is infinite, and the quotient of a zero numerator NaN.
inline __m256 reciprocal(v8 d) { return _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_cvtepi32_ps(d)); }

// 255/d, correctly rounded likewise: n·(255/d) then stands for 255n / d as
// n·(1/d) stands for n / d below, one product fewer.
inline __m256 reciprocal_255(v8 d) { return _mm256_div_ps(_mm256_set1_ps(255.0f), _mm256_cvtepi32_ps(d)); }

// ⌊n / d⌋ where it is at most 255, and some value of at least 256 where the
// true quotient is: n·(1/d) then lies within 2⁻¹² of n / d, a non-integer
// quotient sits at least 1/255 below the next integer, so a bias of 1/1024
// makes the truncation exact. Every compositing quotient is used only up to
// 255 (the operators clamp or test above it; the alpha-weighted mean cannot
// exceed 255).
inline v8 bounded_quotient(__m256 n, __m256 reciprocal_d) {
  return _mm256_cvttps_epi32(_mm256_fmadd_ps(n, reciprocal_d, _mm256_set1_ps(1.0f / 1024)));
}
inline v8 bounded_quotient(v8 n, __m256 reciprocal_d) { return bounded_quotient(_mm256_cvtepi32_ps(n), reciprocal_d); }

// The same quotient as a float.
inline __m256 floored_quotient(v8 n, __m256 reciprocal_d) {
  return _mm256_floor_ps(_mm256_fmadd_ps(_mm256_cvtepi32_ps(n), reciprocal_d, _mm256_set1_ps(1.0f / 1024)));
}

inline v8 select(v8 mask, v8 if_true, v8 if_false) { return _mm256_blendv_epi8(if_false, if_true, mask); }
inline v8 eq(v8 a, int b) { return _mm256_cmpeq_epi32(a, splat(b)); }

// The operators with a quotient, in 32-bit lanes, as floats of integer value:
// the compositing formula weighs them in a fused multiply-add, exact for the
// integers below 2²⁴ it deals in, with no conversion back and forth.
template <BlendMode M>
inline __m256 quotient_op(v8 b, v8 s) {
  using enum BlendMode;
  const v8 full = splat(255);
  const __m256 full_f = _mm256_set1_ps(255.0f);
  // A zero denominator gives an infinite reciprocal and an infinite or NaN
  // quotient, whose minimum with 255 is 255 (the minimum takes its second
  // operand where the first is NaN): what each operator gives there (Burn's
  // 0, the others' 255).
  if constexpr (M == ColorBurn) {
    const __m256 q = floored_quotient(_mm256_sub_epi32(full, b), reciprocal_255(s));
    return _mm256_sub_ps(full_f, _mm256_min_ps(q, full_f));
  }
  if constexpr (M == ColorDodge)
    return _mm256_min_ps(floored_quotient(b, reciprocal_255(_mm256_sub_epi32(full, s))), full_f);
  if constexpr (M == Reflect)
    return _mm256_min_ps(floored_quotient(mul(b, b), reciprocal(_mm256_sub_epi32(full, s))), full_f);
  if constexpr (M == Glow)
    return _mm256_min_ps(floored_quotient(mul(s, s), reciprocal(_mm256_sub_epi32(full, b))), full_f);
}

// The operators on 16-bit words, one channel of a pixel in each, for the
// modes that need no quotient: with every channel of four pixels in a 128-bit
// half, a vector does twice the channels it does in 32-bit lanes.
template <BlendMode M>
constexpr bool word_operator = M != BlendMode::ColorBurn && M != BlendMode::ColorDodge && M != BlendMode::Reflect &&
                               M != BlendMode::Glow;

inline v8 words(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }

// mul255 of bytes: the product and its rounding both fit a word.
inline v8 mul255_words(v8 a, v8 b) {
  return _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(a, b), words(128)), words(257));
}

template <BlendMode M>
inline v8 word_op(v8 b, v8 s) {
  using enum BlendMode;
  const v8 full = words(255);
  if constexpr (M == Normal) return s;
  if constexpr (M == Multiply) return mul255_words(b, s);
  if constexpr (M == Additive) return _mm256_min_epi16(_mm256_add_epi16(b, s), full);
  if constexpr (M == Overlay) {
    // 255 − x is x ^ 255 for a byte: the screen branch is the multiply branch
    // of the complements, complemented.
    const v8 flip = _mm256_andnot_si256(_mm256_cmpgt_epi16(words(128), b), full);
    const v8 b_flipped = _mm256_xor_si256(b, flip);
    return _mm256_xor_si256(mul255_words(_mm256_add_epi16(b_flipped, b_flipped), _mm256_xor_si256(s, flip)), flip);
  }
  if constexpr (M == Difference) return _mm256_abs_epi16(_mm256_sub_epi16(b, s));
  if constexpr (M == Negation) {
    const v8 sum = _mm256_add_epi16(b, s);
    return select(_mm256_cmpgt_epi16(words(256), sum), sum, _mm256_sub_epi16(words(510), sum));
  }
  if constexpr (M == Lighten) return _mm256_max_epi16(b, s);
  if constexpr (M == Darken) return _mm256_min_epi16(b, s);
  if constexpr (M == Screen) return _mm256_sub_epi16(_mm256_add_epi16(b, s), mul255_words(b, s));
  if constexpr (M == Xor) return _mm256_xor_si256(b, s);
}

// Eight pixels of `s` over an opaque backdrop `d`, in words: with ba = 255
// the formula is ⌊((255 − Sa)·B + Sa·f(B, S)) / 255⌋ and an opaque result, the
// numerator at most 255², and ⌊n / 255⌋ = ⌊n · 0x8081 / 2²³⌋ for every word n.
// The alpha words compute nonsense that the opaque alpha overwrites.
template <BlendMode M, bool FullOpacity>
inline v8 over_opaque_words(v8 d, v8 s, v8 opacity) {
  const v8 zero = _mm256_setzero_si256();
  const auto half = [&](v8 b, v8 src) {
    v8 sa = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(src, 0xFF), 0xFF);
    if constexpr (!FullOpacity) sa = mul255_words(sa, opacity);
    const v8 num = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(words(255), sa), b),
                                    _mm256_mullo_epi16(sa, word_op<M>(b, src)));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(num, words(0x8081)), 7);
  };
  const v8 low = half(_mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi8(s, zero));
  const v8 high = half(_mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi8(s, zero));
  return _mm256_or_si256(_mm256_packus_epi16(low, high), splat(static_cast<int>(0xFF000000u)));
}

// Four lanes of quotients (blue, green, red, alpha, each at most 255) into
// eight pixels.
inline v8 pack_pixels(v8 b, v8 g, v8 r, v8 a) {
  const v8 bytes = _mm256_packus_epi16(_mm256_packus_epi32(b, g), _mm256_packus_epi32(r, a));
  const v8 transpose = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
  return _mm256_shuffle_epi8(bytes, transpose);
}

// Eight pixels of `s` over any backdrop `d`, the operator and the numerators
// in words: each pixel's blue and red words side by side in one vector, its
// green and alpha in another, every weight in both words of its pixel's lane.
// A numerator wb·B + ws·S + both·f(B, S) is at most 255·ra, so it fits a
// word; only the quotient needs the lane. The alpha words compute nonsense
// that the pack replaces with ra.
template <BlendMode M, bool FullOpacity>
inline v8 over_any_words(v8 d, v8 s, v8 opacity) {
  const v8 alpha_in_both_words =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1));
  v8 sa = _mm256_shuffle_epi8(s, alpha_in_both_words);
  if constexpr (!FullOpacity) sa = mul255_words(sa, opacity);
  const v8 ba = _mm256_shuffle_epi8(d, alpha_in_both_words);
  const v8 wb = mul255_words(_mm256_sub_epi16(words(255), sa), ba);
  const v8 both = mul255_words(sa, ba);
  const v8 ws = _mm256_sub_epi16(sa, both);
  const v8 ra = _mm256_and_si256(_mm256_add_epi16(wb, sa), _mm256_set1_epi32(0xFFFF));
  const auto numerator = [&](v8 b, v8 src) {
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(wb, b), _mm256_mullo_epi16(ws, src)),
                            _mm256_mullo_epi16(both, word_op<M>(b, src)));
  };
  const v8 low_bytes = words(0xFF);
  const v8 blue_red = numerator(_mm256_and_si256(d, low_bytes), _mm256_and_si256(s, low_bytes));
  const v8 green = numerator(_mm256_srli_epi16(d, 8), _mm256_srli_epi16(s, 8));
  // ra = 0 gives the transparent pixel as in the Normal rows.
  const __m256 reciprocal_ra = reciprocal(ra);
  const v8 low_word = _mm256_set1_epi32(0xFFFF);
  return pack_pixels(bounded_quotient(_mm256_and_si256(blue_red, low_word), reciprocal_ra),
                     bounded_quotient(_mm256_and_si256(green, low_word), reciprocal_ra),
                     bounded_quotient(_mm256_srli_epi32(blue_red, 16), reciprocal_ra), ra);
}

inline v8 channel_of(v8 pixels, int shift) { return _mm256_and_si256(_mm256_srli_epi32(pixels, shift), splat(255)); }

// Each channel's byte of every pixel of `d` into the low half of its lane
// and the same byte of `s` into the high half: the pairs a multiply-add
// weighs. With each 128-bit half's bytes grouped by channel, interleaving the
// backdrop's and the source's and widening to words lays every pair in its
// pixel's lane: seven shuffles for three channels.
struct ChannelPairs {
  v8 b, g, r;
};

inline ChannelPairs all_channel_pairs(v8 d, v8 s) {
  const v8 by_channel = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
  const v8 dt = _mm256_shuffle_epi8(d, by_channel), st = _mm256_shuffle_epi8(s, by_channel);
  const v8 blue_green = _mm256_unpacklo_epi8(dt, st), red_alpha = _mm256_unpackhi_epi8(dt, st);
  const v8 zero = _mm256_setzero_si256();
  return {_mm256_unpacklo_epi8(blue_green, zero), _mm256_unpackhi_epi8(blue_green, zero),
          _mm256_unpacklo_epi8(red_alpha, zero)};
}

// Where the result has no coverage (ra = 0) every weight is zero, so each
// channel's quotient is zero and the pixel comes out all zero unmasked.
template <BlendMode M, bool FullOpacity>
std::size_t blend_blocks(ColorBgra* dst, const ColorBgra* src, std::size_t n, std::uint8_t opacity) {
  const v8 full = splat(255);
  const v8 op_alpha = splat(opacity);
  const v8 opacity_words = words(opacity);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const v8 d = _mm256_loadu_si256(reinterpret_cast<const v8*>(dst + i));
    const v8 s = _mm256_loadu_si256(reinterpret_cast<const v8*>(src + i));
    if constexpr (word_operator<M>) {
      if (_mm256_testc_si256(d, splat(static_cast<int>(0xFF000000u)))) {
        _mm256_storeu_si256(reinterpret_cast<v8*>(dst + i), over_opaque_words<M, FullOpacity>(d, s, opacity_words));
        continue;
      }
    }
    v8 sa = _mm256_srli_epi32(s, 24);
    if constexpr (!FullOpacity) sa = mul255(sa, op_alpha);
    // The weights of the backdrop and the result's alpha, for any backdrop.
    const auto weigh = [&] {
      const v8 ba = _mm256_srli_epi32(d, 24);
      const v8 wb = mul255(_mm256_sub_epi32(full, sa), ba);
      const v8 ra = _mm256_add_epi32(wb, sa);
      return std::tuple{ba, wb, ra};
    };
    v8 out;
    if constexpr (M == BlendMode::Normal) {
      const auto [ba, wb, ra] = weigh();
      // Where ra = 0 every numerator is 0 and the quotient NaN, which converts
      // to the most negative integer; pack_pixels saturates it to the 0 of the
      // transparent pixel the formula asks for.
      const __m256 reciprocal_ra = reciprocal(ra);
      // wb·B + Sa·S (ws·S + both·S = Sa·S) in one multiply-add of byte pairs.
      // At full opacity Sa is the source's alpha byte, which a shift by a byte
      // puts in the high half of the lane.
      v8 weights;
      if constexpr (FullOpacity)
        weights = _mm256_blend_epi16(wb, _mm256_srli_epi32(s, 8), 0xAA);
      else
        weights = _mm256_or_si256(wb, _mm256_slli_epi32(sa, 16));
      const auto [pairs_b, pairs_g, pairs_r] = all_channel_pairs(d, s);
      const auto channel = [&](v8 pairs) {
        return bounded_quotient(_mm256_madd_epi16(pairs, weights), reciprocal_ra);
      };
      out = pack_pixels(channel(pairs_b), channel(pairs_g), channel(pairs_r), ra);
    } else if constexpr (word_operator<M>) {
      out = over_any_words<M, FullOpacity>(d, s, opacity_words);
    } else if (_mm256_testc_si256(d, splat(static_cast<int>(0xFF000000u)))) {
      // An opaque backdrop under a mode with a quotient: the same formula
      // with ba = 255, where wb = 255 − Sa, both = Sa, ws = 0 and
      // ra = 255, so no weight needs a product and no reciprocal a division.
      const v8 wo = _mm256_sub_epi32(full, sa);
      const __m256 sa_f = _mm256_cvtepi32_ps(sa);
      const __m256 reciprocal_full = _mm256_set1_ps(1.0f / 255.0f);
      auto channel = [&](int shift) {
        const v8 bc = channel_of(d, shift), sc = channel_of(s, shift);
        const __m256 num = _mm256_fmadd_ps(sa_f, quotient_op<M>(bc, sc), _mm256_cvtepi32_ps(mul(wo, bc)));
        return _mm256_slli_epi32(bounded_quotient(num, reciprocal_full), shift);
      };
      out = _mm256_or_si256(_mm256_or_si256(channel(0), channel(8)),
                            _mm256_or_si256(channel(16), splat(static_cast<int>(0xFF000000u))));
    } else {
      const auto [ba, wb, ra] = weigh();
      // ra = 0 gives the transparent pixel as in the Normal rows.
      const __m256 reciprocal_ra = reciprocal(ra);
      const v8 both = mul255(sa, ba);
      const v8 ws = _mm256_sub_epi32(sa, both);
      const __m256 both_f = _mm256_cvtepi32_ps(both);
      auto channel = [&](int shift) {
        const v8 bc = channel_of(d, shift), sc = channel_of(s, shift);
        const __m256 num = _mm256_fmadd_ps(both_f, quotient_op<M>(bc, sc),
                                           _mm256_cvtepi32_ps(_mm256_add_epi32(mul(wb, bc), mul(ws, sc))));
        return bounded_quotient(num, reciprocal_ra);
      };
      out = pack_pixels(channel(0), channel(8), channel(16), ra);
    }
    _mm256_storeu_si256(reinterpret_cast<v8*>(dst + i), out);
  }
  return i;
}

template <BlendMode M>
std::size_t blend_mode_blocks(ColorBgra* dst, const ColorBgra* src, std::size_t n, std::uint8_t opacity) {
  return opacity == 255 ? blend_blocks<M, true>(dst, src, n, opacity) : blend_blocks<M, false>(dst, src, n, opacity);
}

}  // namespace

// Normal at a per-pixel opacity with one colour: the Normal rows' arithmetic
// with the source alpha scaled by each pixel's cover.
std::size_t avx2_paint_cover_blocks(ColorBgra* out, const ColorBgra* before, const std::uint8_t* cover, std::size_t n,
                                    ColorBgra color) {
  const v8 full = splat(255);
  const v8 color_alpha = splat(color.a);
  // Each colour byte where all_channel_pairs puts the source's: the high half of the lane.
  const v8 color_b = splat(color.b << 16), color_g = splat(color.g << 16), color_r = splat(color.r << 16);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const v8 d = _mm256_loadu_si256(reinterpret_cast<const v8*>(before + i));
    const __m128i v_bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cover + i));
    // Most of a stroke's rectangle lies outside its dabs.
    if (_mm_testz_si128(v_bytes, v_bytes)) {
      _mm256_storeu_si256(reinterpret_cast<v8*>(out + i), d);
      continue;
    }
    const v8 v = _mm256_cvtepu8_epi32(v_bytes);
    const v8 sa = mul255(v, color_alpha);
    const v8 ba = _mm256_srli_epi32(d, 24);
    const v8 wb = mul255(_mm256_sub_epi32(full, sa), ba);
    const v8 ra = _mm256_add_epi32(wb, sa);
    const __m256 reciprocal_ra = reciprocal(_mm256_max_epi32(ra, splat(1)));
    const v8 weights = _mm256_or_si256(wb, _mm256_slli_epi32(sa, 16));
    const auto channel = [&](int shift, v8 color_c) {
      return bounded_quotient(_mm256_madd_epi16(_mm256_or_si256(channel_of(d, shift), color_c), weights),
                              reciprocal_ra);
    };
    const v8 painted = pack_pixels(channel(0, color_b), channel(8, color_g), channel(16, color_r), ra);
    _mm256_storeu_si256(reinterpret_cast<v8*>(out + i), select(eq(v, 0), d, painted));
  }
  return i;
}

namespace {

template <std::size_t... I>
constexpr auto make_table(std::index_sequence<I...>) {
  return std::array<BlockFn, sizeof...(I)>{&blend_mode_blocks<static_cast<BlendMode>(I)>...};
}

}  // namespace

const std::array<BlockFn, blend_mode_count> avx2_blend_blocks = make_table(std::make_index_sequence<blend_mode_count>{});

}  // namespace kyr_core::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // __x86_64__
