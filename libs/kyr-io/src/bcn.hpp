#pragma once
// Block-compressed textures: the 4 × 4 block formats BC1 to BC7 that DDS, KTX
// and KTX2 files carry. This header holds the decoders the texture readers
// use; the block geometry helpers serve the encoders too.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "kyr_core/pixel_buffer.hpp"
#include "kyr_core/surface.hpp"

namespace kyr_io {

// The block formats the readers decode. BC6H comes in two flavours because its
// endpoints are laid out differently when they carry a sign.
enum class BlockFormat : std::uint8_t { Bc1, Bc2, Bc3, Bc4, Bc5, Bc6hUfloat, Bc6hSfloat, Bc7 };

// Bytes of one 4 × 4 block: 8 for BC1 and BC4, 16 for the others.
constexpr std::uint32_t block_bytes(BlockFormat format) {
  return format == BlockFormat::Bc1 || format == BlockFormat::Bc4 ? 8 : 16;
}
// Blocks along a side of `pixels` pixels (0 for 0).
constexpr std::uint64_t blocks_along(std::uint32_t pixels) { return (std::uint64_t{pixels} + 3) / 4; }
// Bytes of the blocks that cover width × height pixels, in 64 bits; a size
// past 2^64 (only from sides near 2^32) saturates.
constexpr std::uint64_t block_data_size(BlockFormat format, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t blocks = blocks_along(width) * blocks_along(height);
  const std::uint64_t unit = block_bytes(format);
  return blocks > ~std::uint64_t{0} / unit ? ~std::uint64_t{0} : blocks * unit;
}

inline constexpr std::string_view compressed_data_too_short = "compressed data too short";

// Decodes the blocks of a width × height image into r, g, b, a bytes, rows top
// to bottom, tightly packed; texels of edge blocks outside the image are
// dropped and bytes after the needed blocks are ignored. Fails with
// `compressed_data_too_short` when the bytes hold fewer blocks than needed.
std::expected<kyr_core::PixelBuffer<std::uint8_t>, std::string_view> decode_blocks(std::span<const std::uint8_t> bytes,
                                                                                   std::uint32_t width,
                                                                                   std::uint32_t height,
                                                                                   BlockFormat format);
// The same pixels straight into a surface (b, g, r, a), without the RGBA buffer.
std::expected<kyr_core::Surface, std::string_view> decode_blocks_to_surface(std::span<const std::uint8_t> bytes,
                                                                            std::uint32_t width, std::uint32_t height,
                                                                            BlockFormat format);

// One block of the format (block_bytes(format) bytes) into its 16 texels as
// r, g, b, a bytes, row by row. BC4 comes out gray and opaque, BC5 with blue 0
// and alpha 255, BC6H as sRGB-encoded 8-bit values with alpha 255.
void decode_block(BlockFormat format, const std::uint8_t* block, std::uint8_t rgba[64]);

// One BC6H block into its 16 texels as half-float bit patterns r, g, b, the
// values the format defines before any conversion; a reserved mode gives 0.
void decode_bc6h_block_half(const std::uint8_t* block, bool is_signed, std::uint16_t rgb[48]);

}  // namespace kyr_io
