// Normal compositing on AVX-512 with byte permutes across the whole vector
// (VBMI), entered only when the processor has them: one permute in place of two
// shuffles for each channel's byte pairs, and two and a blend in place of three
// packs and a shuffle for the pixels, with the arithmetic of blend_avx512.cpp.
#include "blend_kernels.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vbmi"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi")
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

// Byte indices into two vectors: below 64 from the first, from 64 the second.
struct alignas(64) ByteIndex {
  std::uint8_t at[64];
};

// Byte 0 of each lane from the backdrop's channel byte, byte 2 from the source's.
constexpr ByteIndex pair_index(int channel) {
  ByteIndex index{};
  for (int i = 0; i < 64; i += 4) {
    index.at[i] = static_cast<std::uint8_t>(i + channel);
    index.at[i + 2] = static_cast<std::uint8_t>(64 + i + channel);
  }
  return index;
}

constexpr ByteIndex pair_indices[3] = {pair_index(0), pair_index(1), pair_index(2)};

// Byte 0 of each lane from the first vector's lane to bytes 0 and 2, the
// second's to bytes 1 and 3.
constexpr ByteIndex pack_index = [] {
  ByteIndex index{};
  for (int i = 0; i < 64; i += 4) {
    index.at[i] = index.at[i + 2] = static_cast<std::uint8_t>(i);
    index.at[i + 1] = index.at[i + 3] = static_cast<std::uint8_t>(64 + i);
  }
  return index;
}();

// The byte pairs of a channel, the other bytes zero.
v16 channel_pairs(v16 d, v16 s, int channel) {
  constexpr __mmask64 pair_bytes = 0x5555555555555555;
  return _mm512_maskz_permutex2var_epi8(pair_bytes, d, _mm512_load_si512(pair_indices[channel].at), s);
}

// Every value is at most 255, so its low byte is it: blue and green to bytes 0
// and 1 of each lane, red and alpha to bytes 2 and 3.
v16 pack_pixels(v16 b, v16 g, v16 r, v16 a) {
  const v16 index = _mm512_load_si512(pack_index.at);
  constexpr __mmask64 high_pairs = 0xCCCCCCCCCCCCCCCC;
  return _mm512_mask_blend_epi8(high_pairs, _mm512_permutex2var_epi8(b, index, g),
                                _mm512_permutex2var_epi8(r, index, a));
}

}  // namespace

std::size_t avx512vbmi_normal_blocks(ColorBgra* dst, const ColorBgra* src, std::size_t n, std::uint8_t opacity) {
  struct Bytes {
    static v16 pairs(v16 d, v16 s, int channel) { return channel_pairs(d, s, channel); }
    static v16 pack(v16 b, v16 g, v16 r, v16 a) { return pack_pixels(b, g, r, a); }
  };
  return opacity == 255 ? normal_blocks<true, Bytes>(dst, src, n, opacity)
                        : normal_blocks<false, Bytes>(dst, src, n, opacity);
}

}  // namespace kyr_core::detail

#pragma GCC diagnostic pop
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // __x86_64__
