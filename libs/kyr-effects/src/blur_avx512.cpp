// The correction sums of the blur's running form (see blur_avx2.cpp) on
// AVX-512 byte dot products, entered only when the processor has AVX-512 BW,
// VL and VNNI. For the pictures whose alpha varies everywhere this is most of
// the blur's work: sixteen phases of four channels per block and row. One
// dot-product instruction adds a lane's four signed terms to its sum where the
// AVX2 form takes a byte multiply-add, a word multiply-add and an add, and a
// 512-bit vector holds two channels' sums of a phase, which lie next to each
// other. The products and sums are the same integers, so the bytes are too.
//
// The target pragma covers only the code below it, so no inline function from
// a header is compiled for AVX-512 and picked by the linker for other code.
#include "blur_kernels.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma,avx512f,avx512bw,avx512vl,avx512vnni"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512bw,avx512vl,avx512vnni")
#endif
// GCC 12's intrinsics start from a deliberately undefined vector, which its
// own uninitialised-use warning then reports.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include "blur_band_bytes.hpp"

namespace kyr_effects::detail {

namespace {

// Both halves of a 512-bit vector from two 256-bit ones.
__m512i halves(__m256i low, __m256i high) {
  return _mm512_inserti64x4(_mm512_zextsi256_si512(low), high, 1);
}

// band_add_phases of blur_avx2.cpp on dot products.
void band_add_phases(std::uint32_t* sums, __m256i now, __m256i old, __m256i next, __m256i l_now, __m256i l_old,
                     __m256i l_next, std::int64_t y, std::int64_t r) {
  const __m512i low_nibbles = _mm512_set1_epi8(15);
  // The terms that leave, bytes 1 and 3 of each lane, are subtracted.
  constexpr __mmask64 leaving = 0xAAAAAAAAAAAAAAAAull;
  const BandFactors start = band_factors(l_now, l_old, l_next, y, r);
  const BandTerms terms = band_terms(now, old, next);
  // Channels a and b, then g and r: each pair's sums of a phase are 16 words in a row.
  const __m512i ab = halves(terms.c[0], terms.c[1]), gr = halves(terms.c[2], terms.c[3]);
  __m512i factors = halves(start.factors, start.factors);
  const __m512i step = halves(start.step, start.step);
  for (std::int64_t phase = 0; phase < 16; ++phase) {
    const __m512i k = _mm512_mask_sub_epi8(factors, leaving, _mm512_setzero_si512(), factors);
    std::uint32_t* at = sums + phase * 32;
    _mm512_storeu_si512(at, _mm512_dpbusd_epi32(_mm512_loadu_si512(at), ab, k));
    _mm512_storeu_si512(at + 16, _mm512_dpbusd_epi32(_mm512_loadu_si512(at + 16), gr, k));
    factors = _mm512_and_si512(_mm512_add_epi8(factors, step), low_nibbles);
  }
}

}  // namespace

void blur_band_phases_avx512(const BlurBandPhases& chunk) {
  band_phase_chunk(chunk, [](auto... args) { band_add_phases(args...); });
}

}  // namespace kyr_effects::detail

#pragma GCC diagnostic pop
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // __x86_64__
