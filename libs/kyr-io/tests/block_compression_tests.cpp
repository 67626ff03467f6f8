// The mip chain and the block encoders: level sizes, the block grid and its
// padding, which settings steer which format, and the quality of each
// encoder as an independent decoder sees it.

#include <squish.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bcn.hpp"
#include "bcn_encode.hpp"
#include "codecs.hpp"
#include "io_test_support.hpp"
#include "kyr_io/block_compression.hpp"
#include "vulkan_reference.hpp"

namespace kyr_io {
namespace {

using kyr_core::ColorBgra;
using kyr_core::Surface;

// Smooth shapes with fine noise, as in a photograph.
Surface photo(std::uint32_t width, std::uint32_t height) {
  Surface s(width, height);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 28) - 8;
      const double fx = x / double(width), fy = y / double(height);
      const double wave = std::sin(fx * 9.0 + std::cos(fy * 7.0) * 2.0) * std::cos(fy * 5.0 - fx * 3.0);
      const auto channel = [&](double base, double amount) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(base + amount * wave) + noise, 0, 255));
      };
      s.row_mut(y)[x] = {channel(90 + 80 * fy, 60), channel(120 + 60 * fx, 70), channel(150 - 50 * fy, 90), 255};
    }
  }
  return s;
}

// Hard-edged discs and bars over a colour ramp: fully transparent, fully
// opaque and a few half-transparent areas side by side.
Surface sharp_alpha(std::uint32_t width, std::uint32_t height) {
  Surface s(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const int dx = static_cast<int>(x % 24) - 12, dy = static_cast<int>(y % 24) - 12;
      const bool disc = dx * dx + dy * dy < 64;
      const bool bar = (x / 5) % 7 == 0;
      const std::uint8_t a = disc ? 255 : bar ? 128 : 0;
      s.row_mut(y)[x] = {static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 2),
                         static_cast<std::uint8_t>(disc ? 220 : 30), a};
    }
  }
  return s;
}

// PSNR over the channels of the mask (bit 0 red … bit 3 alpha) of two RGBA buffers.
double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, unsigned channels) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(channels >> (i % 4) & 1)) continue;
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
    ++n;
  }
  return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// The blocks as the Vulkan device decodes them, as r, g, b, a bytes (UNORM
// formats, so no transfer function is applied).
std::optional<std::vector<std::uint8_t>> device_decode(BcFormat format, std::span<const std::uint8_t> blocks,
                                                       std::uint32_t width, std::uint32_t height) {
  static constexpr std::uint32_t vk_unorm[] = {133, 135, 137, 139, 141, 145};
  auto* decoder = test::VulkanBlockDecoder::get(nullptr);
  if (!decoder) return std::nullopt;
  const auto texels = decoder->decode(vk_unorm[static_cast<int>(format)], blocks, width, height);
  if (!texels) return std::nullopt;
  std::vector<std::uint8_t> rgba(texels->size());
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    rgba[i] = static_cast<std::uint8_t>(std::clamp(std::lround((*texels)[i] * 255.0f), 0L, 255L));
  }
  return rgba;
}

TEST(MipChain, HalvesEachSideDownToOne) {
  struct Case {
    std::uint32_t w, h;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  };
  const Case cases[] = {
      {1, 1, {{1, 1}}},
      {1, 2, {{1, 2}, {1, 1}}},
      {5, 3, {{5, 3}, {2, 1}, {1, 1}}},
      {300, 7, {{300, 7}, {150, 3}, {75, 1}, {37, 1}, {18, 1}, {9, 1}, {4, 1}, {2, 1}, {1, 1}}},
  };
  for (const Case& c : cases) {
    const Surface s = test::source_pixels(c.w, c.h, true);
    const auto chain = build_mip_chain(s, true);
    ASSERT_EQ(chain.size(), c.sizes.size()) << c.w << "×" << c.h;
    EXPECT_EQ(chain[0], s);
    for (std::size_t i = 0; i < chain.size(); ++i) {
      EXPECT_EQ(std::pair(chain[i].width(), chain[i].height()), c.sizes[i]) << c.w << "×" << c.h << " level " << i;
    }
    const auto single = build_mip_chain(s, false);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0], s);
  }
  EXPECT_EQ(build_mip_chain(Surface(256, 256), true).size(), 9u);
  // Each level comes from the one before: a flat colour stays that colour.
  const auto flat = build_mip_chain(Surface::filled(40, 24, {10, 20, 30, 200}), true);
  EXPECT_EQ(flat.back(), Surface::filled(1, 1, {10, 20, 30, 200}));
}

TEST(CompressBlocks, GridSizesAndEdgePadding) {
  const Surface s = photo(5, 3);
  const auto rgba = rgba_bytes(s);
  for (const BcFormat f : {BcFormat::Bc1, BcFormat::Bc2, BcFormat::Bc3, BcFormat::Bc4, BcFormat::Bc5, BcFormat::Bc7}) {
    EXPECT_EQ(compress_blocks(rgba, 5, 3, f, {}).size(), 2 * bc_block_size(f));
  }
  // The whole-block formats see the last column and row repeated.
  Surface padded(8, 4);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) padded.row_mut(y)[x] = s.at(std::min(x, 4u), std::min(y, 2u));
  }
  for (const BcFormat f : {BcFormat::Bc4, BcFormat::Bc5, BcFormat::Bc7}) {
    EXPECT_EQ(compress_blocks(rgba, 5, 3, f, {}), compress_blocks(rgba_bytes(padded), 8, 4, f, {}));
    const std::vector<std::uint8_t> one{200, 100, 50, 255};
    EXPECT_EQ(compress_blocks(one, 1, 1, f, {}),
              compress_blocks(rgba_bytes(Surface::filled(4, 4, {50, 100, 200, 255})), 4, 4, f, {}));
  }
}

TEST(CompressBlocks, EachSettingSteersOnlyItsFormats) {
  // Alpha varies inside every block and stays opaque to BC1, so that
  // weighting by it matters to all three colour formats.
  Surface picture = photo(32, 32);
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x)
      picture.row_mut(y)[x].a = static_cast<std::uint8_t>(128 + (x * 37 + y * 11) % 128);
  }
  const auto rgba = rgba_bytes(picture);
  const BlockSettings base;
  BlockSettings uniform = base, by_alpha = base, range = base, fast = base;
  uniform.metric = ErrorMetric::Uniform;
  by_alpha.weight_by_alpha = true;
  range.compressor = BcCompressor::RangeFit;
  fast.bc7_quality = Bc7Quality::Fast;
  const auto encode = [&](BcFormat f, const BlockSettings& s) { return compress_blocks(rgba, 32, 32, f, s); };
  for (const BcFormat f : {BcFormat::Bc1, BcFormat::Bc2, BcFormat::Bc3}) {
    EXPECT_NE(encode(f, base), encode(f, uniform));
    EXPECT_NE(encode(f, base), encode(f, by_alpha));
    EXPECT_NE(encode(f, base), encode(f, range));
    EXPECT_EQ(encode(f, base), encode(f, fast));
  }
  for (const BcFormat f : {BcFormat::Bc4, BcFormat::Bc5}) {
    for (const BlockSettings& s : {uniform, by_alpha, range, fast}) EXPECT_EQ(encode(f, base), encode(f, s));
  }
  for (const BlockSettings& s : {uniform, by_alpha, range}) {
    EXPECT_EQ(encode(BcFormat::Bc7, base), encode(BcFormat::Bc7, s));
  }
  const auto edges = rgba_bytes(sharp_alpha(32, 32));
  EXPECT_NE(compress_blocks(edges, 32, 32, BcFormat::Bc7, base), compress_blocks(edges, 32, 32, BcFormat::Bc7, fast));
}

TEST(CompressBlocks, Bc1AlphaBelow128IsTransparent) {
  Surface s = Surface::filled(4, 4, {40, 80, 120, 255});
  s.row_mut(0)[0].a = 127;
  s.row_mut(0)[1].a = 128;
  const auto block = compress_blocks(rgba_bytes(s), 4, 4, BcFormat::Bc1, {});
  std::array<std::uint8_t, 64> decoded{};
  squish::Decompress(decoded.data(), block.data(), squish::kDxt1);
  EXPECT_EQ(decoded[3], 0);
  EXPECT_EQ(decoded[7], 255);
  EXPECT_EQ(decoded[11], 255);
}

TEST(CompressBlocks, Bc7ChoosesThePresetFromTheWholeLevel) {
  // The top left block differs between the opaque and the alpha preset; a
  // single pixel of alpha 254 anywhere else decides which it gets.
  const Surface opaque = photo(16, 16);
  Surface one_translucent = opaque;
  one_translucent.row_mut(15)[15].a = 254;
  for (const Bc7Quality q : {Bc7Quality::Fast, Bc7Quality::Normal, Bc7Quality::Best}) {
    BlockSettings settings;
    settings.bc7_quality = q;
    const auto rgba = rgba_bytes(opaque);
    std::array<std::uint8_t, 64> first{};
    for (int y = 0; y < 4; ++y) std::copy_n(&rgba[y * 64], 16, &first[y * 16]);
    std::array<std::uint8_t, 16> as_opaque{}, as_alpha{};
    encode_bc7_block(first.data(), bc7_preset(q, false), as_opaque.data());
    encode_bc7_block(first.data(), bc7_preset(q, true), as_alpha.data());
    const auto plain = compress_blocks(rgba, 16, 16, BcFormat::Bc7, settings);
    const auto marked = compress_blocks(rgba_bytes(one_translucent), 16, 16, BcFormat::Bc7, settings);
    EXPECT_TRUE(std::equal(as_opaque.begin(), as_opaque.end(), plain.begin())) << bc7_quality_label(q);
    EXPECT_TRUE(std::equal(as_alpha.begin(), as_alpha.end(), marked.begin())) << bc7_quality_label(q);
  }
  // Any value other than Normal and Best is Fast.
  EXPECT_EQ(&bc7_preset(static_cast<Bc7Quality>(9), true), &bc7_preset(Bc7Quality::Fast, true));
  EXPECT_EQ(bc7_preset(Bc7Quality::Best, false).fast_skip_threshold_mode1, 64u);
}

// Three flat colours off one line, in columns that a two-subset partition
// splits into a flat part and a two-colour part: every quality must find such
// a partition among those it ranks first and store the block exactly.
TEST(CompressBlocks, Bc7StoresThreeFlatColoursExactly) {
  const std::array<ColorBgra, 3> colours{{{40, 30, 200, 255}, {60, 180, 20, 255}, {220, 50, 40, 255}}};
  Surface s(4, 4);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) s.row_mut(y)[x] = colours[x < 2 ? 0 : x - 1];
  }
  const auto rgba = rgba_bytes(s);
  for (const Bc7Quality q : {Bc7Quality::Fast, Bc7Quality::Normal, Bc7Quality::Best}) {
    BlockSettings settings;
    settings.bc7_quality = q;
    const auto decoded = decode_blocks(compress_blocks(rgba, 4, 4, BcFormat::Bc7, settings), 4, 4, BlockFormat::Bc7);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), decoded->begin())) << bc7_quality_label(q);
  }
}

struct QualityCase {
  const char* name;
  BcFormat format;
  Bc7Quality quality;
  bool alpha_picture;
  unsigned channels;
  double min_psnr;
};
void PrintTo(const QualityCase& c, std::ostream* os) { *os << c.name; }

class BlockQuality : public testing::TestWithParam<QualityCase> {};

// Encoded and then decoded by the Vulkan device, each format keeps its
// channels within the stated PSNR of the photo and of the sharp alpha picture.
TEST_P(BlockQuality, DecodesCloseToTheSource) {
  const QualityCase& c = GetParam();
  const Surface source = c.alpha_picture ? sharp_alpha(64, 64) : photo(64, 64);
  const auto rgba = rgba_bytes(source);
  BlockSettings settings;
  settings.bc7_quality = c.quality;
  const auto blocks = compress_blocks(rgba, 64, 64, c.format, settings);
  static constexpr BlockFormat ours[] = {BlockFormat::Bc1, BlockFormat::Bc2, BlockFormat::Bc3,
                                         BlockFormat::Bc4, BlockFormat::Bc5, BlockFormat::Bc7};
  const auto own = decode_blocks(blocks, 64, 64, ours[static_cast<int>(c.format)]);
  ASSERT_TRUE(own);
  EXPECT_GE(psnr(rgba, *own, c.channels), c.min_psnr);
  const auto decoded = device_decode(c.format, blocks, 64, 64);
  if (!decoded) GTEST_SKIP() << "no Vulkan device decodes this format";
  const double quality = psnr(rgba, *decoded, c.channels);
  EXPECT_GE(quality, c.min_psnr);
  RecordProperty("psnr", std::to_string(quality));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, BlockQuality,
    testing::Values(QualityCase{"Bc1Photo", BcFormat::Bc1, {}, false, 0xF, 37},
                    QualityCase{"Bc2Alpha", BcFormat::Bc2, {}, true, 0xF, 37},
                    QualityCase{"Bc3Photo", BcFormat::Bc3, {}, false, 0xF, 37},
                    QualityCase{"Bc3Alpha", BcFormat::Bc3, {}, true, 0xF, 38},
                    QualityCase{"Bc4Photo", BcFormat::Bc4, {}, false, 0x1, 42},
                    QualityCase{"Bc5Photo", BcFormat::Bc5, {}, false, 0x3, 43},
                    QualityCase{"Bc7FastPhoto", BcFormat::Bc7, Bc7Quality::Fast, false, 0xF, 45},
                    QualityCase{"Bc7NormalPhoto", BcFormat::Bc7, Bc7Quality::Normal, false, 0xF, 45},
                    QualityCase{"Bc7BestPhoto", BcFormat::Bc7, Bc7Quality::Best, false, 0xF, 45},
                    QualityCase{"Bc7FastAlpha", BcFormat::Bc7, Bc7Quality::Fast, true, 0xF, 43},
                    QualityCase{"Bc7NormalAlpha", BcFormat::Bc7, Bc7Quality::Normal, true, 0xF, 48},
                    QualityCase{"Bc7BestAlpha", BcFormat::Bc7, Bc7Quality::Best, true, 0xF, 48}),
    [](const testing::TestParamInfo<QualityCase>& info) { return std::string(info.param.name); });

TEST(BlockQuality, Bc7BestIsNoWorseThanNormalNorNormalThanFast) {
  for (const bool alpha : {false, true}) {
    const Surface source = alpha ? sharp_alpha(64, 64) : photo(64, 64);
    const auto rgba = rgba_bytes(source);
    double last = 0;
    for (const Bc7Quality q : {Bc7Quality::Fast, Bc7Quality::Normal, Bc7Quality::Best}) {
      BlockSettings settings;
      settings.bc7_quality = q;
      const auto decoded = device_decode(BcFormat::Bc7, compress_blocks(rgba, 64, 64, BcFormat::Bc7, settings), 64, 64);
      if (!decoded) GTEST_SKIP() << "no Vulkan device decodes BC7";
      const double quality = psnr(rgba, *decoded, 0xF);
      EXPECT_GE(quality, last) << bc7_quality_label(q) << (alpha ? " with alpha" : " opaque");
      last = quality;
    }
  }
}

}  // namespace
}  // namespace kyr_io
