// The mip chain and the block compression of texture levels. BC1–BC3 go to
// libsquish one block at a time, with a mask of the pixels inside the image
// for the blocks on the right and bottom edges; BC4, BC5 and BC7 go to our
// whole-block encoders, which want sides that are multiples of 4, so uneven
// levels are padded by repeating their last column and row.

#include <squish.h>

#include <algorithm>
#include <array>

#include "bcn_encode.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/resample.hpp"

namespace kyr_io {

namespace {

// Adding the remainder test after dividing, rather than adding 3 before it, keeps sides near 2^32
// from wrapping. A side of 5 gives 1 + 1 = 2 blocks, 4 gives 1 and 0 gives 0.
std::uint32_t blocks_of(std::uint32_t side) { return side / 4 + (side % 4 != 0 ? 1 : 0); }

// Formats other than Bc1 and Bc2 fall through to kDxt5, so this must only be reached with BC1 to
// BC3; compress_blocks branches on the format first.
int squish_flags(BcFormat format, const BlockSettings& settings) {
  int flags = format == BcFormat::Bc1 ? squish::kDxt1 : format == BcFormat::Bc2 ? squish::kDxt3 : squish::kDxt5;
  switch (settings.compressor) {
    case BcCompressor::RangeFit:
      flags |= squish::kColourRangeFit;
      break;
    case BcCompressor::IterativeFit:
      flags |= squish::kColourIterativeClusterFit;
      break;
    case BcCompressor::ClusterFit:
      flags |= squish::kColourClusterFit;
      break;
  }
  if (settings.weight_by_alpha) flags |= squish::kWeightColourByAlpha;
  return flags;
}

// Block rows are independent, so they share the pool like any pixel rows.
void compress_colour_blocks(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                            BcFormat format, const BlockSettings& settings, std::span<std::uint8_t> out) {
  const int flags = squish_flags(format, settings);
  const std::uint32_t bx = blocks_of(width), by = blocks_of(height);
  const std::size_t block_size = bc_block_size(format);
  kyr_core::parallel_rows(by, 1, [&](std::uint32_t begin, std::uint32_t end) {
    // The metric and the pixel scratch live inside the lambda, so concurrent row ranges never
    // share them. CompressMasked takes the metric as a non-const pointer.
    std::array<float, 3> metric = settings.metric == ErrorMetric::Perceptual ? std::array{0.2126f, 0.7152f, 0.0722f}
                                                                             : std::array{1.0f, 1.0f, 1.0f};
    std::array<std::uint8_t, 64> pixels{};
    for (std::uint32_t row = begin; row < end; ++row) {
      for (std::uint32_t col = 0; col < bx; ++col) {
        // Bit y * 4 + x marks a pixel inside the image. With width 5, block column 1 covers x 4 to
        // 7 and only its first column counts, so a block of full height gets mask 0x1111.
        int mask = 0;
        for (std::uint32_t y = 0; y < 4; ++y) {
          const std::uint32_t sy = row * 4 + y;
          for (std::uint32_t x = 0; x < 4; ++x) {
            const std::uint32_t sx = col * 4 + x;
            std::uint8_t* p = &pixels[(y * 4 + x) * 4];
            if (sx < width && sy < height) {
              std::copy_n(&rgba[(std::size_t{sy} * width + sx) * 4], 4, p);
              mask |= 1 << (y * 4 + x);
            } else {
              // The scratch is reused from block to block, so this clears what the previous block
              // left there.
              std::fill_n(p, 4, 0);
            }
          }
        }
        // The offset depends only on row and col, so each block writes its own bytes of `out` and
        // the order in which rows finish doesn't matter.
        squish::CompressMasked(pixels.data(), mask, &out[(std::size_t{row} * bx + col) * block_size], flags,
                               metric.data());
      }
    }
  });
}

// Whether any pixel is not fully opaque; stops at the first that is not.
bool has_transparency(std::span<const std::uint8_t> rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != 255) return true;
  }
  return false;
}

}  // namespace

std::size_t bc_block_size(BcFormat format) { return format == BcFormat::Bc1 || format == BcFormat::Bc4 ? 8 : 16; }

// Level 0 is a copy of the input, and each later level is resized from the one before it. 8 × 2
// gives 4 × 1, 2 × 1 and 1 × 1: the shorter side stays at 1 while the longer keeps halving.
std::vector<kyr_core::Surface> build_mip_chain(const kyr_core::Surface& surface, bool mipmaps) {
  std::vector<kyr_core::Surface> chain;
  chain.push_back(surface);
  if (!mipmaps) return chain;
  std::uint32_t w = surface.width(), h = surface.height();
  while (w > 1 || h > 1) {
    w = std::max<std::uint32_t>(w / 2, 1);
    h = std::max<std::uint32_t>(h / 2, 1);
    chain.push_back(kyr_core::resize_surface(chain.back(), w, h, kyr_core::ResizeMethod::BestQuality));
  }
  return chain;
}

std::vector<std::uint8_t> rgba_bytes(const kyr_core::Surface& level) {
  std::vector<std::uint8_t> bytes(level.pixels().size() * 4);
  std::size_t at = 0;
  for (const kyr_core::ColorBgra p : level.pixels()) {
    bytes[at] = p.r;
    bytes[at + 1] = p.g;
    bytes[at + 2] = p.b;
    bytes[at + 3] = p.a;
    at += 4;
  }
  return bytes;
}

std::vector<std::uint8_t> compress_blocks(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                          BcFormat format, const BlockSettings& settings) {
  // The padding below computes width - 1 and height - 1, which would wrap for an empty level.
  KYR_CHECK(width >= 1 && height >= 1, "compressed level has no pixels");
  KYR_CHECK(rgba.size() == std::size_t{width} * height * 4, "level bytes match its size");
  const std::uint32_t bx = blocks_of(width), by = blocks_of(height);
  std::vector<std::uint8_t> out(std::size_t{bx} * by * bc_block_size(format));
  if (format == BcFormat::Bc1 || format == BcFormat::Bc2 || format == BcFormat::Bc3) {
    compress_colour_blocks(rgba, width, height, format, settings, out);
    return out;
  }

  // One preset serves the whole level, so a single pixel with alpha below 255 selects the
  // transparency preset for every block. Other formats skip the scan and pass null.
  const Bc7Preset* preset =
      format == BcFormat::Bc7 ? &bc7_preset(settings.bc7_quality, has_transparency(rgba)) : nullptr;
  const std::uint32_t pw = bx * 4, ph = by * 4;
  if (pw == width && ph == height) {
    encode_whole_blocks(format, rgba.data(), out, pw, ph, std::size_t{width} * 4, preset);
    return out;
  }
  std::vector<std::uint8_t> padded(std::size_t{pw} * ph * 4);
  for (std::uint32_t y = 0; y < ph; ++y) {
    // Rows past the bottom reread the last one: a 5 × 6 level pads to 8 × 8, where rows 6 and 7
    // repeat row 5 and columns 5 to 7 repeat column 4.
    const std::uint8_t* src = &rgba[std::size_t{std::min(y, height - 1)} * width * 4];
    std::uint8_t* dst = &padded[std::size_t{y} * pw * 4];
    std::copy_n(src, std::size_t{width} * 4, dst);
    for (std::uint32_t x = width; x < pw; ++x) std::copy_n(src + std::size_t{width - 1} * 4, 4, dst + x * 4);
  }
  // The stride is now that of the padded rows, pw * 4. Padding only repeats existing pixels, so
  // the preset chosen from the unpadded bytes still fits.
  encode_whole_blocks(format, padded.data(), out, pw, ph, std::size_t{pw} * 4, preset);
  return out;
}

}  // namespace kyr_io
