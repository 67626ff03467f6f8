#pragma once
// The byte work shared by the vector forms of the blur's running sums (see
// blur_avx2.cpp). Included by each kernel file inside its target region, after
// the headers below, so every copy is compiled for its own file's instructions
// and stays private to it.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "blur_kernels.hpp"
#include "kyr_core/surface.hpp"

namespace kyr_effects::detail {

namespace {

// Eight pixels from p, the missing ones at the right end transparent black.
__m256i band_pixels(const kyr_core::ColorBgra* p, std::int64_t count) {
  if (count >= 8) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  alignas(32) std::uint32_t lanes[8] = {};
  std::memcpy(lanes, p, static_cast<std::size_t>(count) * 4);
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
}

// a′ mod 16 of each pixel, a′ = a + ⌊a / 128⌋, in 32-bit lanes: the part of
// a′ · m / 16 the correction sums are for.
__m256i band_fraction(__m256i pixels) {
  const __m256i a = _mm256_srli_epi32(pixels, 24);
  return _mm256_and_si256(_mm256_add_epi32(a, _mm256_srli_epi32(a, 7)), _mm256_set1_epi32(15));
}

// The byte of channel `byte` (0 b, 1 g, 2 r, 3 a) of each pixel of `now`,
// `old` and `next` as the four bytes [now, old, next, now] of its lane.
__m256i band_term_bytes(__m256i now, __m256i old, __m256i next, int byte) {
  const auto mask = [byte](int b0, int b1, int b2, int b3) {
    const auto at = [byte](int lane, int keep) { return keep ? static_cast<char>(4 * lane + byte) : char(-128); };
    return _mm256_setr_epi8(at(0, b0), at(0, b1), at(0, b2), at(0, b3), at(1, b0), at(1, b1), at(1, b2), at(1, b3),
                            at(2, b0), at(2, b1), at(2, b2), at(2, b3), at(3, b0), at(3, b1), at(3, b2), at(3, b3),
                            at(0, b0), at(0, b1), at(0, b2), at(0, b3), at(1, b0), at(1, b1), at(1, b2), at(1, b3),
                            at(2, b0), at(2, b1), at(2, b2), at(2, b3), at(3, b0), at(3, b1), at(3, b2), at(3, b3));
  };
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_shuffle_epi8(now, mask(1, 0, 0, 1)), _mm256_shuffle_epi8(old, mask(0, 1, 0, 0))),
      _mm256_shuffle_epi8(next, mask(0, 0, 1, 0)));
}

// (ρ·l) mod 16 for l = 0 … 15 and each ρ mod 16, twice over, for a byte
// shuffle in each 128-bit half.
struct BandFactorTables {
  alignas(32) std::uint8_t t[16][32];
};
constexpr BandFactorTables band_factor_tables = [] {
  BandFactorTables out{};
  for (int rho = 0; rho < 16; ++rho)
    for (int i = 0; i < 32; ++i) out.t[rho][i] = static_cast<std::uint8_t>((rho * (i & 15)) & 15);
  return out;
}();

// (ρ·l) mod 16 of the bytes of `at` that hold an l, 0 for those that hold 0x80.
__m256i band_times(std::int64_t rho, __m256i at) {
  return _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(band_factor_tables.t[rho & 15])), at);
}

// The channels' term bytes in the order of the correction sums: a, b, g, r.
struct BandTerms {
  __m256i c[4];
};

BandTerms band_terms(__m256i now, __m256i old, __m256i next) {
  return {{band_term_bytes(now, old, next, 3), band_term_bytes(now, old, next, 0), band_term_bytes(now, old, next, 1),
           band_term_bytes(now, old, next, 2)}};
}

// The four term factors of a row at phase 0, one per byte in the order of
// band_term_bytes, and what each adds from one phase to the next (modulo 16):
// row y (l_now) enters the window above and leaves the one below, row y − r − 1
// (l_old) leaves the window above and row y + r + 1 (l_next) enters the one
// below, so ρ = y, y − r − 1, r + 1 − y and 2r + 2 − y.
struct BandFactors {
  __m256i factors;
  __m256i step;
};

BandFactors band_factors(__m256i l_now, __m256i l_old, __m256i l_next, std::int64_t y, std::int64_t r) {
  // Each term's l in its own byte, and 0x80 in the others.
  const __m256i at0 = _mm256_or_si256(l_now, _mm256_set1_epi32(static_cast<int>(0x80808000u)));
  const __m256i at1 = _mm256_or_si256(_mm256_slli_epi32(l_old, 8), _mm256_set1_epi32(static_cast<int>(0x80800080u)));
  const __m256i at2 = _mm256_or_si256(_mm256_slli_epi32(l_next, 16), _mm256_set1_epi32(static_cast<int>(0x80008080u)));
  const __m256i at3 = _mm256_or_si256(_mm256_slli_epi32(l_now, 24), _mm256_set1_epi32(0x00808080));
  // From one phase to the next the factors of the window above fall by l and
  // those of the window below rise by it.
  return {_mm256_or_si256(_mm256_or_si256(band_times(y, at0), band_times(y - r - 1, at1)),
                          _mm256_or_si256(band_times(r + 1 - y, at2), band_times(2 * r + 2 - y, at3))),
          _mm256_or_si256(band_times(-1, _mm256_min_epu8(at0, at1)),
                          _mm256_and_si256(_mm256_min_epu8(at2, at3), _mm256_set1_epi8(15)))};
}

__m256i band_load(const std::uint32_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
void band_store(std::uint32_t* at, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v); }

// Triangle channel ch of eight pixels: a′, a′·a, a′·b, a′·g, a′·r (all
// factors below 2¹⁵, so the pairwise multiply-add is a plain product).
__m256i band_linear(__m256i pixels, int ch) {
  const __m256i a = _mm256_srli_epi32(pixels, 24);
  const __m256i ap = _mm256_add_epi32(a, _mm256_srli_epi32(a, 7));
  if (ch == 0) return ap;
  const __m256i c = ch == 1 ? a : _mm256_and_si256(_mm256_srli_epi32(pixels, 8 * (ch - 2)), _mm256_set1_epi32(0xFF));
  return _mm256_madd_epi16(ap, c);
}

// Moves one block's triangle sums down one row and gives them. Per triangle
// channel, 16 of the block's 24 words: the triangle sum, and D, what it adds
// when it moves, the box below the output row less the box above. Row y (now)
// enters the box above and leaves the one below, row y − r − 1 (old) leaves
// the box above and row y + r + 1 (next) enters the one below, so D moves by
// next + old − 2 · now.
void band_triangles(std::uint32_t* block, __m256i now, __m256i old, __m256i next, __m256i (&t)[5]) {
#pragma GCC unroll 5
  for (int ch = 0; ch < 5; ++ch) {
    std::uint32_t* tri = block + ch * 24;
    const __m256i u_now = band_linear(now, ch), d = band_load(tri + 8);
    t[ch] = _mm256_add_epi32(band_load(tri), d);
    band_store(tri, t[ch]);
    const __m256i outer = _mm256_add_epi32(band_linear(next, ch), band_linear(old, ch));
    band_store(tri + 8, _mm256_add_epi32(d, _mm256_sub_epi32(outer, _mm256_add_epi32(u_now, u_now))));
  }
}

// Where row i of a chunk puts block b's column sums, or null before the first output row.
std::uint32_t* band_row_sums(const BlurBandPhases& chunk, std::int64_t i, std::int64_t b) {
  if (chunk.y + i < chunk.first_output) return nullptr;
  return chunk.column_sums + i * 5 * chunk.sums_stride + 8 * b;
}

// S1 = 16 · the a′ triangle, and S2 … S5 = (triangle − correction) / 16 (see
// blur_avx2.cpp), the correction 0 where `correction` is null.
void band_store_sums(std::uint32_t* at, std::int64_t stride, const __m256i (&t)[5], const std::uint32_t* correction) {
  band_store(at, _mm256_slli_epi32(t[0], 4));
#pragma GCC unroll 4
  for (int ch = 0; ch < 4; ++ch) {
    const __m256i v = correction ? _mm256_sub_epi32(t[ch + 1], band_load(correction + ch * 8)) : t[ch + 1];
    band_store(at + (ch + 1) * stride, _mm256_srli_epi32(v, 4));
  }
}

// A chunk's step of a band (BlurBandPhases) a row at a time, with
// add(sums, now, old, next, l_now, l_old, l_next, y, r) moving one block's
// correction sums down one row.
template <class AddPhases>
void band_phase_chunk(const BlurBandPhases& chunk, AddPhases add) {
  const __m256i zero = _mm256_setzero_si256();
  const std::int64_t r = chunk.radius;
  for (std::int64_t b = 0; b < chunk.blocks; ++b) {
    const std::int64_t j = 8 * b, count = chunk.columns - j < 8 ? chunk.columns - j : 8;
    std::uint32_t* block = chunk.state + b * chunk.block_words;
    std::uint32_t* sums = block + 120;
    std::int64_t& last_fraction = chunk.last_fraction[b];
    for (std::int64_t i = 0; i < chunk.rows; ++i) {
      const std::int64_t y = chunk.y + i;
      const __m256i now = chunk.now[i] ? band_pixels(chunk.now[i] + j, count) : zero;
      const __m256i old = chunk.old[i] ? band_pixels(chunk.old[i] + j, count) : zero;
      const __m256i next = chunk.next[i] ? band_pixels(chunk.next[i] + j, count) : zero;
      const __m256i l_now = band_fraction(now), l_old = band_fraction(old), l_next = band_fraction(next);
      const __m256i fractions = _mm256_or_si256(_mm256_or_si256(l_now, l_old), l_next);
      // Pixels whose a′ is a multiple of 16 (alpha 0 and 255 among them) add nothing.
      if (!_mm256_testz_si256(fractions, fractions)) add(sums, now, old, next, l_now, l_old, l_next, y, r);
      if (!_mm256_testz_si256(l_next, l_next)) last_fraction = y + r + 1;
      __m256i t[5];
      band_triangles(block, now, old, next, t);
      std::uint32_t* out = band_row_sums(chunk, i, b);
      if (!out) continue;
      // No pixel of the window adds to the correction: it is 0.
      const bool corrected = last_fraction >= y - r;
      band_store_sums(out, chunk.sums_stride, t, corrected ? sums + ((y - r - 1) & 15) * 32 : nullptr);
    }
  }
}

}  // namespace

}  // namespace kyr_effects::detail
