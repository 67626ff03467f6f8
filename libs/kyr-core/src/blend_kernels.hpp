#pragma once
// Vectorised compositing kernels, behind one narrow function type: each
// composites whole blocks from the start of the row and returns how many
// pixels it did; the portable loop finishes the tail.

#include <array>
#include <cstddef>
#include <cstdint>

#include "kyr_core/blend.hpp"

namespace kyr_core::detail {

using BlockFn = std::size_t (*)(ColorBgra* dst, const ColorBgra* src, std::size_t n, std::uint8_t opacity);

#if defined(__SSE2__)
// Normal only, on the instructions every x86-64 processor has.
std::size_t sse2_normal_blocks(ColorBgra* dst, const ColorBgra* src, std::size_t n, std::uint8_t opacity);
#endif

#if defined(__x86_64__)
extern const std::array<BlockFn, blend_mode_count> avx2_blend_blocks;
// paint_cover_row's blocks.
std::size_t avx2_paint_cover_blocks(ColorBgra* out, const ColorBgra* before, const std::uint8_t* cover, std::size_t n,
                                    ColorBgra color);
// Normal only.
std::size_t avx512_normal_blocks(ColorBgra* dst, const ColorBgra* src, std::size_t n, std::uint8_t opacity);
// The same with byte permutes across the vector (VBMI).
std::size_t avx512vbmi_normal_blocks(ColorBgra* dst, const ColorBgra* src, std::size_t n, std::uint8_t opacity);
std::size_t avx512_paint_cover_blocks(ColorBgra* out, const ColorBgra* before, const std::uint8_t* cover, std::size_t n,
                                      ColorBgra color);
#endif

}  // namespace kyr_core::detail
