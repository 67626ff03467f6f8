#pragma once
// What the texture writers share: the chain of mip levels of a picture, and
// turning one level into 4 × 4 compressed blocks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kyr_core/surface.hpp"
#include "kyr_io/format.hpp"

namespace kyr_io {

// The block format of one compression call.
enum class BcFormat : std::uint8_t { Bc1, Bc2, Bc3, Bc4, Bc5, Bc7 };

// The compressor settings the writers copy from their save options. The first
// three steer BC1–BC3 only, the last BC7 only; BC4 and BC5 take none.
struct BlockSettings {
  ErrorMetric metric = ErrorMetric::Perceptual;
  bool weight_by_alpha = false;
  BcCompressor compressor = BcCompressor::ClusterFit;
  Bc7Quality bc7_quality = Bc7Quality::Normal;
  friend bool operator==(const BlockSettings&, const BlockSettings&) = default;
};

// 8 bytes for BC1 and BC4, 16 for the others.
std::size_t bc_block_size(BcFormat format);

// Level 0 is a copy of the picture. With mip maps every further level halves
// each side of the one before (integer division, never below 1) until both
// sides are 1, resampled from that previous level with Best Quality.
std::vector<kyr_core::Surface> build_mip_chain(const kyr_core::Surface& surface, bool mipmaps);

// The blocks of a width × height level, given as r, g, b, a bytes per pixel
// without row padding; block rows top first, blocks left to right. Width and
// height are at least 1.
std::vector<std::uint8_t> compress_blocks(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                          BcFormat format, const BlockSettings& settings);

// The level's pixels as r, g, b, a bytes, the input compress_blocks takes.
std::vector<std::uint8_t> rgba_bytes(const kyr_core::Surface& level);

}  // namespace kyr_io
