// The block decoders on hand-made blocks whose pixels follow from the block
// layouts alone. The comparisons with independent decoders are in
// texture_reference_tests.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "bcn.hpp"

namespace kyr_io {
namespace {

using Block = std::array<std::uint8_t, 16>;
using Tile = std::array<std::uint8_t, 64>;

Tile decode(BlockFormat format, const Block& block) {
  Tile tile{};
  decode_block(format, block.data(), tile.data());
  return tile;
}

std::array<std::uint8_t, 4> texel(const Tile& tile, int i) {
  return {tile[i * 4], tile[i * 4 + 1], tile[i * 4 + 2], tile[i * 4 + 3]};
}

using Rgba = std::array<std::uint8_t, 4>;

// Writes fields into a 128-bit block from its lowest bit up.
class BitWriter {
 public:
  BitWriter& put(std::uint32_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i, ++pos_) {
      if (value >> i & 1) block_[pos_ / 8] |= static_cast<std::uint8_t>(1u << (pos_ % 8));
    }
    return *this;
  }
  Block block() const { return block_; }

 private:
  Block block_{};
  unsigned pos_ = 0;
};

// c0, c1 and the same 2-bit index i for every texel: texel k shows index k % 4.
Block colour_block(std::uint16_t c0, std::uint16_t c1) {
  return {static_cast<std::uint8_t>(c0), static_cast<std::uint8_t>(c0 >> 8), static_cast<std::uint8_t>(c1),
          static_cast<std::uint8_t>(c1 >> 8), 0xE4, 0xE4, 0xE4, 0xE4};
}

TEST(Bc1, FourColourModeInterpolatesThirds) {
  const Tile tile = decode(BlockFormat::Bc1, colour_block(0xF800, 0x001F));
  EXPECT_EQ(texel(tile, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(texel(tile, 1), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(texel(tile, 2), (Rgba{170, 0, 85, 255}));
  EXPECT_EQ(texel(tile, 3), (Rgba{85, 0, 170, 255}));
}

TEST(Bc1, EqualEndpointsSelectThreeColourModeWithTransparentBlack) {
  const Tile tile = decode(BlockFormat::Bc1, colour_block(0x841F, 0x841F));
  EXPECT_EQ(texel(tile, 2)[3], 255);
  EXPECT_EQ(texel(tile, 3), (Rgba{0, 0, 0, 0}));
  // c0 < c1: the midpoint rounds down.
  const Tile low = decode(BlockFormat::Bc1, colour_block(0x0000, 0xFFFF));
  EXPECT_EQ(texel(low, 2), (Rgba{127, 127, 127, 255}));
}

TEST(Bc3, ColourHalfIsAlwaysFourColour) {
  Block block{};
  block[0] = block[1] = 255;
  const Block colour = colour_block(0x841F, 0x841F);
  std::memcpy(block.data() + 8, colour.data(), 8);
  const Tile tile = decode(BlockFormat::Bc3, block);
  EXPECT_EQ(texel(tile, 3), texel(tile, 0));
  EXPECT_EQ(texel(tile, 3)[3], 255);
}

TEST(Bc2, AlphaNibblesScaleBy17) {
  Block block{};
  block[0] = 0x8F;  // texel 0: 0xF, texel 1: 0x8
  const Block colour = colour_block(0xFFFF, 0);
  std::memcpy(block.data() + 8, colour.data(), 8);
  const Tile tile = decode(BlockFormat::Bc2, block);
  EXPECT_EQ(tile[3], 255);
  EXPECT_EQ(tile[7], 136);
  EXPECT_EQ(tile[11], 0);
}

// An alpha block with a0, a1 and texel i using index i % 8.
Block alpha_block(std::uint8_t a0, std::uint8_t a1) {
  Block block{};
  block[0] = a0;
  block[1] = a1;
  std::uint64_t indices = 0;
  for (int i = 0; i < 16; ++i) indices |= std::uint64_t(i % 8) << (3 * i);
  for (int b = 0; b < 6; ++b) block[2 + b] = static_cast<std::uint8_t>(indices >> (8 * b));
  return block;
}

TEST(Bc3, AlphaPaletteHasEightOrSixStepsWithEnds) {
  const Tile eight = decode(BlockFormat::Bc3, alpha_block(255, 0));
  const std::uint8_t expected8[8] = {255, 0, 218, 182, 145, 109, 72, 36};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(eight[i * 4 + 3], expected8[i]) << i;
  const Tile six = decode(BlockFormat::Bc3, alpha_block(0, 255));
  const std::uint8_t expected6[8] = {0, 255, 51, 102, 153, 204, 0, 255};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(six[i * 4 + 3], expected6[i]) << i;
}

TEST(Bc4AndBc5, DecodeToOpaqueGrayAndToRedGreen) {
  const Tile gray = decode(BlockFormat::Bc4, alpha_block(200, 10));
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(gray[i * 4], gray[i * 4 + 1]);
    EXPECT_EQ(gray[i * 4], gray[i * 4 + 2]);
    EXPECT_EQ(gray[i * 4 + 3], 255);
  }
  EXPECT_EQ(gray[0], 200);
  Block two = alpha_block(200, 10);
  const Block green = alpha_block(0, 255);
  std::memcpy(two.data() + 8, green.data(), 8);
  const Tile rg = decode(BlockFormat::Bc5, two);
  EXPECT_EQ(texel(rg, 0), (Rgba{200, 0, 0, 255}));
  EXPECT_EQ(texel(rg, 1), (Rgba{10, 255, 0, 255}));
}

TEST(Bc7, ReservedModeIsTransparentBlack) {
  const Tile tile = decode(BlockFormat::Bc7, Block{});
  EXPECT_EQ(tile, Tile{});
}

TEST(Bc7, Mode6SolidBlockGivesItsEndpoint) {
  // Mode 6: 7-bit endpoints with a p-bit each, 4-bit indices, all zero here.
  BitWriter w;
  w.put(1 << 6, 7);
  const std::uint32_t r = 100, g = 20, b = 127, a = 64;
  for (std::uint32_t v : {r, r, g, g, b, b, a, a}) w.put(v, 7);
  w.put(1, 1).put(1, 1);
  const Tile tile = decode(BlockFormat::Bc7, w.block());
  // (v << 1 | 1) widened from 8 bits is itself.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(texel(tile, i), (Rgba{201, 41, 255, 129})) << i;
}

TEST(Bc7, Mode5RotationSwapsAlphaIntoAChannel) {
  BitWriter w;
  w.put(1 << 5, 6).put(1, 2);  // rotation 1: alpha and red trade places
  for (std::uint32_t v : {10u, 10u, 20u, 20u, 30u, 30u}) w.put(v, 7);
  w.put(77, 8).put(77, 8);
  const Tile tile = decode(BlockFormat::Bc7, w.block());
  const auto widen7 = [](std::uint32_t v) { return static_cast<std::uint8_t>(v << 1 | v >> 6); };
  EXPECT_EQ(texel(tile, 5), (Rgba{77, widen7(20), widen7(30), widen7(10)}));
}

TEST(BptcTables, EveryPartitionHasOneAnchorPerSubsetInsideIt) {
  // Red tells the subset of each texel; with every index bit set, anchors
  // (whose index is one bit shorter) land short of the second endpoint's
  // green. Texel 0 anchors subset 0 and each other subset has one anchor of
  // its own: a wrong row in the partition or anchor tables breaks this.
  for (unsigned p = 0; p < 64; ++p) {
    BitWriter two;  // mode 1: two subsets, 6-bit endpoints, shared p-bits, 3-bit indices
    two.put(0b10, 2).put(p, 6);
    two.put(0, 6).put(0, 6).put(63, 6).put(63, 6);  // red
    two.put(0, 6).put(63, 6).put(0, 6).put(63, 6);  // green
    two.put(0, 24).put(0, 2).put(0xFFFFFFFF, 32).put(0x3FFF, 14);
    BitWriter three;  // mode 2: three subsets, 5-bit endpoints, 2-bit indices
    three.put(0b100, 3).put(p, 6);
    three.put(0, 5).put(0, 5).put(16, 5).put(16, 5).put(31, 5).put(31, 5);
    for (int s = 0; s < 3; ++s) three.put(0, 5).put(31, 5);
    three.put(0, 30).put(0x1FFFFFFF, 29);
    for (const auto& [block, subsets] : {std::pair{two.block(), 2}, std::pair{three.block(), 3}}) {
      const Tile tile = decode(BlockFormat::Bc7, block);
      std::vector<int> anchor_subsets;
      for (int i = 0; i < 16; ++i) {
        const int subset = tile[i * 4] == 0 ? 0 : tile[i * 4] == 255 || subsets == 2 ? subsets - 1 : 1;
        if (tile[i * 4 + 1] < 250) anchor_subsets.push_back(i == 0 ? -1 : subset);
        if (i == 0) {
          EXPECT_EQ(subset, 0) << "partition " << p;
        }
      }
      ASSERT_EQ(anchor_subsets.size(), std::size_t(subsets)) << subsets << " subsets, partition " << p;
      EXPECT_EQ(anchor_subsets[0], -1);
      std::sort(anchor_subsets.begin(), anchor_subsets.end());
      for (int s = 1; s < subsets; ++s) EXPECT_EQ(anchor_subsets[s], s) << subsets << " subsets, partition " << p;
    }
  }
}

// A mode-14 block (16-bit endpoints, kept as they are) whose endpoints are
// both `value`; all indices 0.
Block bc6h_mode14(std::uint32_t value) {
  BitWriter w;
  w.put(0b01111, 5);
  for (int c = 0; c < 3; ++c) w.put(value & 0x3FF, 10);
  const auto reversed6 = [](std::uint32_t high) {
    std::uint32_t r = 0;
    for (int i = 0; i < 6; ++i) r |= (high >> i & 1) << (5 - i);
    return r;
  };
  for (int c = 0; c < 3; ++c) w.put(0, 4).put(reversed6(value >> 10), 6);
  return w.block();
}

TEST(Bc6h, HalfValuesAreSrgbEncodedAndOpaque) {
  // 29597 · 31 >> 6 is 0x3800, the half-float 0.5; sRGB of 0.5 is 187.5.
  std::array<std::uint16_t, 48> half{};
  decode_bc6h_block_half(bc6h_mode14(29597).data(), false, half.data());
  EXPECT_EQ(half[0], 0x3800);
  const Tile tile = decode(BlockFormat::Bc6hUfloat, bc6h_mode14(29597));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(texel(tile, i), (Rgba{188, 188, 188, 255}));
}

TEST(Bc6h, NegativeSignedValuesGiveZero) {
  // In the signed layout 0x8000 is the most negative endpoint.
  std::array<std::uint16_t, 48> half{};
  decode_bc6h_block_half(bc6h_mode14(0x8000).data(), true, half.data());
  EXPECT_NE(half[0] & 0x8000, 0);
  const Tile tile = decode(BlockFormat::Bc6hSfloat, bc6h_mode14(0x8000));
  EXPECT_EQ(texel(tile, 0), (Rgba{0, 0, 0, 255}));
}

TEST(Bc6h, ReservedModeGivesBlack) {
  BitWriter w;
  w.put(0b10011, 5).put(0xFFFFFFFF, 32);
  const Tile tile = decode(BlockFormat::Bc6hUfloat, w.block());
  EXPECT_EQ(texel(tile, 0), (Rgba{0, 0, 0, 255}));
}

TEST(DecodeBlocks, CropsEdgeBlocksToTheImage) {
  // 5 × 5 uses 2 × 2 BC1 blocks, each a different solid colour.
  const std::uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  std::vector<std::uint8_t> data;
  for (std::uint16_t c : colours) {
    const Block b = colour_block(c, c);
    data.insert(data.end(), b.begin(), b.begin() + 4);
    data.insert(data.end(), 4, 0);  // index 0 everywhere
  }
  auto rgba = decode_blocks(data, 5, 5, BlockFormat::Bc1);
  ASSERT_TRUE(rgba);
  ASSERT_EQ(rgba->size(), 5u * 5 * 4);
  const auto at = [&](int x, int y) {
    const std::uint8_t* p = rgba->data() + (y * 5 + x) * 4;
    return Rgba{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(3, 3), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(at(4, 0), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(at(0, 4), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(at(4, 4), (Rgba{255, 255, 255, 255}));

  // The surface form holds the same pixels as b, g, r, a, and trailing bytes change nothing.
  data.insert(data.end(), 100, 0xAB);
  auto surface = decode_blocks_to_surface(data, 5, 5, BlockFormat::Bc1);
  ASSERT_TRUE(surface);
  EXPECT_EQ(surface->at(4, 0), (kyr_core::ColorBgra{0, 255, 0, 255}));
  EXPECT_EQ(surface->at(0, 4), (kyr_core::ColorBgra{255, 0, 0, 255}));
}

TEST(DecodeBlocks, ShortDataFailsAndEmptyImagesNeedNone) {
  const std::vector<std::uint8_t> fifteen(15);
  EXPECT_EQ(decode_blocks(fifteen, 1, 1, BlockFormat::Bc7).error(), compressed_data_too_short);
  EXPECT_TRUE(decode_blocks(std::vector<std::uint8_t>(16), 1, 1, BlockFormat::Bc7));
  EXPECT_TRUE(decode_blocks({}, 0, 7, BlockFormat::Bc1)->empty());
  // Needs 2^60 bytes: refused from the 64-bit size, nothing allocated.
  EXPECT_FALSE(decode_blocks(fifteen, 0xFFFFFFFF, 0xFFFFFFFF, BlockFormat::Bc3));
}

}  // namespace
}  // namespace kyr_io
