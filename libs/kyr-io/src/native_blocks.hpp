#pragma once
// The zstd pixel blocks of the native format.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "kyr_core/color.hpp"
#include "kyr_core/function_ref.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "kyr_io/error.hpp"

namespace kyr_io {

// One zstd frame of the bytes at level 3. The buffer is sized for the worst
// case up front; only the pages the frame reaches are ever touched.
std::expected<kyr_core::PixelBuffer<std::uint8_t>, IoError> compress_block(std::span<const std::uint8_t> data);
// The same frame of the pixels' bytes, each pixel of alpha 0 stored as
// 0, 0, 0, 0: they pass through a piece at a time, the picture is not copied.
std::expected<kyr_core::PixelBuffer<std::uint8_t>, IoError> compress_pixels_clearing_hidden(
    std::span<const kyr_core::ColorBgra> pixels);

// The largest block the archive may hold for `size` bytes of pixels: what a
// compressor makes of them at worst, with room for a frame header or two.
std::uint64_t max_block_size(std::uint64_t size);

// The fewest bytes of a block that can make `size` bytes: a zstd block yields
// at most 128 KiB and takes at least its 3-byte header and one byte.
std::uint64_t min_block_size(std::uint64_t size);

enum class BlockFault : std::uint8_t { None, WrongSize, Damaged };
// Whether a decoding error before the output is full counts as a block of the
// wrong size (layer blocks) or as damaged data (mask blocks).
enum class BlockErrors : std::uint8_t { BeforeFullIsSize, AllDamaged };

struct BlockResult {
  BlockFault fault = BlockFault::None;
  // The decoder's error, for Damaged.
  IoError error;
};

// Decompresses the block into `out`, which it must fill exactly: a stream that
// ends early or yields one byte more is WrongSize; a decoding error after the
// last expected byte is Damaged. Never writes past `out`, whatever the block
// claims.
BlockResult inflate_block(std::span<const std::uint8_t> block, std::span<std::uint8_t> out, BlockErrors errors);
// The same for a block that arrives in pieces: `next` gives the following
// piece, empty at the end. The pieces joined give the result of the whole.
BlockResult inflate_block_from(kyr_core::FunctionRef<std::span<const std::uint8_t>()> next, std::span<std::uint8_t> out,
                               BlockErrors errors);

}  // namespace kyr_io
