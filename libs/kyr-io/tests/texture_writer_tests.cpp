// The DDS and KTX2 writers: header fields, level layout and pixel bytes.

#include <zstd.h>

#include <gtest/gtest.h>

#include <string>

#include "bcn.hpp"
#include "codecs.hpp"
#include "io_test_support.hpp"
#include "kyr_io/block_compression.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"

namespace kyr_io {
namespace {

using kyr_core::ColorBgra;
using kyr_core::Surface;
using test::read_le64;

// Little-endian read. The bytes are widened first because a byte of 0x80 or more shifted by 24
// would not fit an int. Nothing checks the range, so `at + 3` must lie inside the file.
std::uint32_t u32(const FileBytes& f, std::size_t at) {
  return std::uint32_t{f[at]} | std::uint32_t{f[at + 1]} << 8 | std::uint32_t{f[at + 2]} << 16 |
         std::uint32_t{f[at + 3]} << 24;
}
std::string four(const FileBytes& f, std::size_t at) { return std::string(f.begin() + at, f.begin() + at + 4); }

// Gives an empty file after recording a failure. Tests that ASSERT the size then stop before a
// read past the end.
FileBytes dds(const Surface& s, DdsFormat format, bool mipmaps = false) {
  SaveOptions::Dds options;
  options.format = format;
  options.mipmaps = mipmaps;
  auto file = write_dds(s, options);
  EXPECT_TRUE(file);
  return file ? *file : FileBytes{};
}

FileBytes ktx2(const Surface& s, Ktx2Format format, bool mipmaps, std::optional<std::int32_t> zstd, bool srgb = true) {
  SaveOptions::Ktx2 options;
  options.format = format;
  options.mipmaps = mipmaps;
  options.zstd_level = zstd;
  options.srgb = srgb;
  auto file = write_ktx2(s, options);
  EXPECT_TRUE(file);
  return file ? *file : FileBytes{};
}

TEST(DdsWriter, UncompressedHeaderWithAndWithoutMipMaps) {
  Surface s = test::source_pixels(5, 3, true);
  FileBytes f = dds(s, DdsFormat::A8R8G8B8);
  // 128 bytes (4 of magic, 124 of header) plus 5 × 3 × 4 = 60 of pixels.
  ASSERT_EQ(f.size(), 188u);
  EXPECT_EQ(four(f, 0), "DDS ");
  EXPECT_EQ(u32(f, 4), 124u);
  EXPECT_EQ(u32(f, 8), 0x100Fu);
  EXPECT_EQ(u32(f, 12), 3u);
  EXPECT_EQ(u32(f, 16), 5u);
  EXPECT_EQ(u32(f, 20), 20u);
  EXPECT_EQ(u32(f, 28), 0u);
  EXPECT_EQ(u32(f, 76), 32u);
  EXPECT_EQ(u32(f, 80), 0x41u);
  EXPECT_EQ(u32(f, 88), 32u);
  // The masks apply to a little-endian 32-bit word, so red at 0xFF0000 is the third byte; that
  // matches the b, g, r, a order checked below.
  EXPECT_EQ(u32(f, 92), 0xFF0000u);
  EXPECT_EQ(u32(f, 104), 0xFF000000u);
  EXPECT_EQ(u32(f, 108), 0x1000u);
  const ColorBgra p = s.at(0, 0);
  EXPECT_EQ((std::vector<std::uint8_t>(f.begin() + 128, f.begin() + 132)), (std::vector{p.b, p.g, p.r, p.a}));

  f = dds(s, DdsFormat::A8R8G8B8, true);
  // Each side is halved, rounding down but not below 1: 5 × 3, 2 × 1, 1 × 1, which at 4 bytes a
  // pixel is 72 bytes before the tail.
  ASSERT_EQ(f.size(), 128u + 79u);
  EXPECT_EQ(u32(f, 8), 0x1007u | 0x8u | 0x20000u);
  EXPECT_EQ(u32(f, 28), 3u);
  EXPECT_EQ(u32(f, 108), 0x401008u);
  // Levels of 60, 8 and 4 bytes, then seven zeros up to the container's 79.
  EXPECT_TRUE(std::all_of(f.begin() + 128 + 72, f.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_NE(u32(f, 128 + 68), 0u);  // the 1 × 1 level is not zero: its alpha is not
}

TEST(DdsWriter, BlockFormatHeaders) {
  const Surface s = test::source_pixels(5, 3, false);
  FileBytes f = dds(s, DdsFormat::Dxt1);
  // Partial blocks count as whole: 5 × 3 needs 2 × 1 blocks, 16 bytes at 8 each. The 32 bytes of
  // DXT3 and DXT5 are the same two blocks at 16 each.
  ASSERT_EQ(f.size(), 128u + 16u);
  EXPECT_EQ(u32(f, 8), 0x1007u | 0x80000u);
  // For block formats this field is the size of the whole first level, not of a row, and flag
  // 0x80000 says so in place of 0x8.
  EXPECT_EQ(u32(f, 20), 16u);
  EXPECT_EQ(u32(f, 80), 0x4u);
  EXPECT_EQ(four(f, 84), "DXT1");
  EXPECT_EQ(u32(f, 88), 0u);
  for (const auto& [format, name] : {std::pair{DdsFormat::Dxt3, "DXT3"}, std::pair{DdsFormat::Dxt5, "DXT5"}}) {
    f = dds(s, format);
    EXPECT_EQ(f.size(), 128u + 32u) << name;
    EXPECT_EQ(u32(f, 20), 32u) << name;
    EXPECT_EQ(four(f, 84), name);
  }
  for (const auto& [format, dxgi, data] : {std::tuple{DdsFormat::Bc4, 80u, 16u}, std::tuple{DdsFormat::Bc5, 83u, 32u},
                                           std::tuple{DdsFormat::Bc7, 98u, 32u}}) {
    f = dds(s, format);
    // The DX10 header adds 20 bytes after the usual 128. The four letters then say just "DX10",
    // and the real format is the DXGI number at byte 128.
    ASSERT_EQ(f.size(), 148u + data) << dxgi;
    EXPECT_EQ(four(f, 84), "DX10");
    EXPECT_EQ(u32(f, 128), dxgi);
    EXPECT_EQ(u32(f, 132), 3u);
    EXPECT_EQ(u32(f, 136), 0u);
    EXPECT_EQ(u32(f, 140), 1u);
    EXPECT_EQ(u32(f, 144), 0u);
  }
}

TEST(DdsWriter, MipChainEdges) {
  // One level: the count is written, the flags and caps for a chain are not.
  FileBytes f = dds(Surface::filled(1, 1, {1, 2, 3, 4}), DdsFormat::A8R8G8B8, true);
  EXPECT_EQ(u32(f, 28), 1u);
  EXPECT_EQ(u32(f, 8), 0x100Fu);
  EXPECT_EQ(u32(f, 108), 0x1000u);
  // 16 × 16 DXT1: 128 + 32 + 8 + 8 + 8 bytes, no tail.
  f = dds(test::source_pixels(16, 16, false), DdsFormat::Dxt1, true);
  // The levels are 16, 8, 4, 2 and 1 wide; the last three still take one whole block each.
  EXPECT_EQ(u32(f, 28), 5u);
  EXPECT_EQ(f.size(), 128u + 184u);
  // The container's rule gives 48 bytes for a 1 × 8 chain of 32 + 16 + 8 + 4:
  // every level is kept whole.
  f = dds(test::source_pixels(1, 8, true), DdsFormat::A8R8G8B8, true);
  EXPECT_EQ(f.size(), 128u + 60u);
  f = dds(test::source_pixels(12, 4, true), DdsFormat::Bc7, true);
  // Levels of 12 × 4, 6 × 2, 3 × 1 and 1 × 1 take 3, 2, 1 and 1 blocks: 7 × 16 = 112 bytes.
  EXPECT_EQ(f.size(), 148u + 112u);
}

TEST(DdsWriter, UncompressedPixelsTruncate) {
  Surface s(5, 2);
  // Values are b, g, r, a. Alpha 127 and 128 stand on either side of the one-bit threshold, and
  // colours such as 0x07 and 0x08 show that low bits are dropped.
  s.row_mut(0)[0] = {0x1F, 0x2F, 0x3F, 127};
  s.row_mut(0)[1] = {0xFF, 0x07, 0x08, 128};
  s.row_mut(0)[2] = {9, 8, 7, 0};
  struct Case {
    DdsFormat format;
    std::uint32_t pitch;
    std::vector<std::uint8_t> first_three;
  };
  // First pixel as A1R5G5B5: alpha 127 gives 0, then 7 << 10 | 5 << 5 | 3 = 0x1CA3, stored low
  // byte first as A3 1C. As R5G6B5, green keeps six bits: 7 << 11 | 11 << 5 | 3 = 0x3963.
  const Case cases[] = {
      {DdsFormat::X8R8G8B8, 20, {0x1F, 0x2F, 0x3F, 255, 0xFF, 0x07, 0x08, 255, 9, 8, 7, 255}},
      {DdsFormat::A8B8G8R8, 20, {0x3F, 0x2F, 0x1F, 127, 0x08, 0x07, 0xFF, 128, 7, 8, 9, 0}},
      {DdsFormat::X8B8G8R8, 20, {0x3F, 0x2F, 0x1F, 255, 0x08, 0x07, 0xFF, 255, 7, 8, 9, 255}},
      {DdsFormat::R8G8B8, 15, {0x1F, 0x2F, 0x3F, 0xFF, 0x07, 0x08, 9, 8, 7}},
      // (a ≥ 128) << 15 | r >> 3 << 10 | g >> 3 << 5 | b >> 3
      {DdsFormat::A1R5G5B5, 10, {0xA3, 0x1C, 0x1F, 0x84, 0x21, 0x00}},
      {DdsFormat::A4R4G4B4, 10, {0x21, 0x73, 0x0F, 0x80, 0x00, 0x00}},
      {DdsFormat::R5G6B5, 10, {0x63, 0x39, 0x3F, 0x08, 0x41, 0x00}},
  };
  for (const Case& c : cases) {
    const FileBytes f = dds(s, c.format);
    EXPECT_EQ(u32(f, 20), c.pitch) << dds_format_label(c.format);
    // Rows follow one another without padding: five 24-bit pixels take 15 bytes, not rounded up to
    // 16.
    EXPECT_EQ(f.size(), 128u + 2 * c.pitch) << dds_format_label(c.format);
    EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + 128, f.begin() + 128 + c.first_three.size()), c.first_three)
        << dds_format_label(c.format);
  }
}

// ImageMagick reads what we write: the 8-bit formats exactly, the packed
// ones within their precision, the block formats as our decoder does. (It
// reads every 32-bit file in the red-in-the-third-byte order whatever the
// masks say, so A8B8G8R8 is left to our own reader.)
TEST(DdsWriter, ImageMagickReadsOurFiles) {
  KYR_REQUIRE_TOOL("convert");
  const test::ScratchDir dir;
  const Surface source = test::source_pixels(20, 12, true);
  struct Case {
    DdsFormat format;
    int tolerance;
  };
  // The tolerances cover what truncation loses: five bits turn 7 into 0, and four bits turn 15
  // into 0. Block formats get none because their expectation is already decoded from the blocks.
  for (const Case c : {Case{DdsFormat::A8R8G8B8, 0}, Case{DdsFormat::X8R8G8B8, 0}, Case{DdsFormat::R8G8B8, 0},
                       Case{DdsFormat::R5G6B5, 8}, Case{DdsFormat::A1R5G5B5, 8}, Case{DdsFormat::A4R4G4B4, 17},
                       Case{DdsFormat::Dxt1, 0}, Case{DdsFormat::Dxt3, 0}, Case{DdsFormat::Dxt5, 0}}) {
    const std::string name = std::string(dds_format_label(c.format)).substr(0, 8);
    const auto path = dir / ("t" + std::to_string(static_cast<int>(c.format)) + ".dds");
    const FileBytes file = dds(source, c.format);
    test::write_file(path, file);
    const auto seen = test::magick_decode(path);
    ASSERT_TRUE(seen) << name;
    Surface expected = source;
    if (c.format == DdsFormat::Dxt1 || c.format == DdsFormat::Dxt3 || c.format == DdsFormat::Dxt5) {
      const BlockFormat block = c.format == DdsFormat::Dxt1   ? BlockFormat::Bc1
                                : c.format == DdsFormat::Dxt3 ? BlockFormat::Bc2
                                                              : BlockFormat::Bc3;
      expected = *decode_blocks_to_surface(std::span(file).subspan(128), 20, 12, block);
    } else if (c.format == DdsFormat::X8R8G8B8 || c.format == DdsFormat::R8G8B8 || c.format == DdsFormat::R5G6B5) {
      for (ColorBgra& p : expected.pixels_mut()) p.a = 255;
    } else if (c.format == DdsFormat::A1R5G5B5) {
      // Thresholded first, as 127 becoming 0 would otherwise exceed the tolerance of 8.
      for (ColorBgra& p : expected.pixels_mut()) p.a = p.a >= 128 ? 255 : 0;
    }
    EXPECT_LE(test::max_channel_difference(*seen, expected), c.tolerance) << name;
  }
}

TEST(Ktx2Writer, UncompressedLayoutAndDescriptor) {
  const Surface s = test::source_pixels(5, 3, true);
  for (const bool srgb : {true, false}) {
    const FileBytes f = ktx2(s, Ktx2Format::R8G8B8A8, false, std::nullopt, srgb);
    ASSERT_EQ(f.size(), 284u);
    EXPECT_TRUE(std::equal(f.begin(), f.begin() + 12,
                           std::begin({0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A})));
    EXPECT_EQ(u32(f, 12), srgb ? 43u : 37u);
    EXPECT_EQ(u32(f, 16), 1u);
    EXPECT_EQ(u32(f, 20), 5u);
    EXPECT_EQ(u32(f, 24), 3u);
    EXPECT_EQ(u32(f, 28), 0u);
    EXPECT_EQ(u32(f, 32), 0u);
    EXPECT_EQ(u32(f, 36), 1u);
    EXPECT_EQ(u32(f, 40), 1u);
    EXPECT_EQ(u32(f, 44), 0u);
    // The sections follow one another: 80 header bytes and one 24-byte level entry give 104, the
    // 92-byte descriptor ends at 196, 28 bytes of key and value end at 224, and 60 pixel bytes
    // make 284.
    EXPECT_EQ(u32(f, 48), 104u);
    EXPECT_EQ(u32(f, 52), 92u);
    EXPECT_EQ(u32(f, 56), 196u);
    EXPECT_EQ(u32(f, 60), 28u);
    EXPECT_EQ(read_le64(f, 64), 0u);
    EXPECT_EQ(read_le64(f, 72), 0u);
    EXPECT_EQ(read_le64(f, 80), 224u);
    EXPECT_EQ(read_le64(f, 88), 60u);
    EXPECT_EQ(read_le64(f, 96), 60u);
    // Descriptor: total size, version 2, block size, RGBSDA, BT.709, transfer, bytes plane 0.
    EXPECT_EQ(u32(f, 104), 92u);
    EXPECT_EQ(u32(f, 108), 0u);
    EXPECT_EQ(u32(f, 112), 2u | 88u << 16);
    EXPECT_EQ(u32(f, 116), 1u | 1u << 8 | (srgb ? 2u : 1u) << 16);
    EXPECT_EQ(u32(f, 120), 0u);
    EXPECT_EQ(u32(f, 124), 4u);
    // Samples red, green, blue, alpha: offset, length − 1, channel, upper 255.
    for (std::uint32_t i = 0; i < 4; ++i) {
      const std::size_t at = 104 + 28 + 16 * i;
      // Alpha stays linear even in an sRGB file, so there its channel number 0x0F also carries the
      // linear flag 0x10.
      const std::uint32_t channel = i == 3 ? (srgb ? 0x1F : 0x0F) : i;
      EXPECT_EQ(u32(f, at), (8 * i) | 7u << 16 | channel << 24) << i;
      EXPECT_EQ(u32(f, at + 4), 0u);
      EXPECT_EQ(u32(f, at + 8), 0u);
      EXPECT_EQ(u32(f, at + 12), 255u);
    }
    EXPECT_EQ(u32(f, 196), 23u);
    // The length 23 is given because the text contains zero bytes, at which a plain C string would
    // end. With the 4-byte length that makes 27, and one zero pads it to 28.
    EXPECT_EQ(std::string(f.begin() + 200, f.begin() + 223), std::string("KTXwriter\0Brelva 0.1.0\0", 23));
    EXPECT_EQ(f[223], 0);
    const ColorBgra p = s.at(0, 0);
    EXPECT_EQ((std::vector<std::uint8_t>(f.begin() + 224, f.begin() + 228)), (std::vector{p.r, p.g, p.b, p.a}));
  }
}

TEST(Ktx2Writer, FormatsWithoutSrgbIgnoreTheSwitch) {
  const Surface s = test::source_pixels(9, 6, true);
  for (const Ktx2Format format : {Ktx2Format::R8G8, Ktx2Format::R8, Ktx2Format::Bc4, Ktx2Format::Bc5}) {
    EXPECT_EQ(ktx2(s, format, false, std::nullopt, true), ktx2(s, format, false, std::nullopt, false))
        << ktx2_format_label(format);
  }
  const FileBytes r8 = ktx2(s, Ktx2Format::R8, false, std::nullopt);
  EXPECT_EQ(u32(r8, 12), 9u);
  EXPECT_EQ(r8.back(), s.at(8, 5).r);
}

TEST(Ktx2Writer, MipLevelsSmallestFirstAlignedOrPacked) {
  const Surface s = test::source_pixels(5, 3, true);
  FileBytes f = ktx2(s, Ktx2Format::R8G8B8, true, std::nullopt);
  ASSERT_EQ(f.size(), 333u);
  EXPECT_EQ(u32(f, 40), 3u);
  EXPECT_EQ(u32(f, 48), 152u);
  EXPECT_EQ(u32(f, 52), 76u);
  EXPECT_EQ(u32(f, 56), 228u);
  // Listed by level, largest first, though the data lies smallest first. Offsets are rounded up to
  // a multiple of 12, the least common multiple of the 3-byte pixel and 4: 256 to 264, 267 to 276,
  // 282 to 288, and 288 + 45 = 333.
  const std::uint64_t offsets[] = {288, 276, 264}, lengths[] = {45, 6, 3};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read_le64(f, 80 + 24 * i), offsets[i]) << i;
    EXPECT_EQ(read_le64(f, 88 + 24 * i), lengths[i]) << i;
    EXPECT_EQ(read_le64(f, 96 + 24 * i), lengths[i]) << i;
  }
  const FileBytes plain = f;

  f = ktx2(s, Ktx2Format::R8G8B8, true, 19);
  EXPECT_EQ(u32(f, 44), 2u);
  // Compressed levels are packed without alignment, starting right after the key and value data at
  // 228 + 28 = 256. Going from the smallest level up, each must begin where the one before it
  // ended.
  std::uint64_t at = 256;
  for (int i = 2; i >= 0; --i) {
    const std::uint64_t offset = read_le64(f, 80 + 24 * i), length = read_le64(f, 88 + 24 * i);
    EXPECT_EQ(offset, at) << i;
    EXPECT_EQ(read_le64(f, 96 + 24 * i), lengths[i]);
    std::vector<std::uint8_t> raw(lengths[i]);
    EXPECT_EQ(ZSTD_decompress(raw.data(), raw.size(), &f[offset], length), lengths[i]);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), plain.begin() + static_cast<std::ptrdiff_t>(offsets[i])));
    at += length;
  }
  EXPECT_EQ(f.size(), at);

  f = ktx2(test::source_pixels(8, 8, false), Ktx2Format::Bc1, true, std::nullopt);
  EXPECT_EQ(u32(f, 40), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(read_le64(f, 80 + 24 * i) % 8, 0u);
    // 8 × 8 is four blocks of 8 bytes; 4 × 4, 2 × 2 and 1 × 1 take one block each.
    EXPECT_EQ(read_le64(f, 88 + 24 * i), i == 0 ? 32u : 8u);
  }
  EXPECT_EQ(u32(ktx2(Surface::filled(1, 1, {}), Ktx2Format::R8, true, std::nullopt), 40), 1u);
}

TEST(Ktx2Writer, BlockDescriptors) {
  struct Case {
    Ktx2Format format;
    std::uint32_t vk;
    std::uint8_t model;
    // Bytes in one block, which is also the alignment the level data must keep.
    std::uint8_t unit;
    std::vector<std::uint32_t> samples;  // offset | (length − 1) << 16 | channel << 24
  };
  // Bc2 and Bc3 hold alpha in the first 64 bits and colour from bit 64 on, hence two samples; 63
  // and 127 are bit lengths less one.
  const Case cases[] = {
      {Ktx2Format::Bc1, 134, 128, 8, {63u << 16 | 1u << 24}},
      {Ktx2Format::Bc2, 136, 129, 16, {63u << 16 | 0x1Fu << 24, 64u | 63u << 16}},
      {Ktx2Format::Bc3, 138, 130, 16, {63u << 16 | 0x1Fu << 24, 64u | 63u << 16}},
      {Ktx2Format::Bc4, 139, 131, 8, {63u << 16}},
      {Ktx2Format::Bc5, 141, 132, 16, {63u << 16, 64u | 63u << 16 | 1u << 24}},
      {Ktx2Format::Bc7, 146, 134, 16, {127u << 16}},
  };
  const Surface s = test::source_pixels(5, 3, true);
  for (const Case& c : cases) {
    const FileBytes f = ktx2(s, c.format, false, std::nullopt);
    const std::size_t dfd = u32(f, 48);
    EXPECT_EQ(u32(f, 12), c.vk) << ktx2_format_label(c.format);
    EXPECT_EQ(u32(f, 52), 28 + 16 * c.samples.size());
    EXPECT_EQ(f[dfd + 12], c.model);
    // The 4 × 4 block is stored as each side less one, so 3 and 3.
    EXPECT_EQ(u32(f, dfd + 16), 0x0303u);
    EXPECT_EQ(f[dfd + 20], c.unit);
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
      EXPECT_EQ(u32(f, dfd + 28 + 16 * i), c.samples[i]) << ktx2_format_label(c.format) << " sample " << i;
      EXPECT_EQ(u32(f, dfd + 28 + 16 * i + 12), 0xFFFFFFFFu);
    }
    const std::uint64_t level = read_le64(f, 80);
    EXPECT_EQ(level % c.unit, 0u);
    EXPECT_EQ(f.size(), level + read_le64(f, 88));
  }
}

TEST(Ktx2Writer, DefaultsAreZstandardBc7Srgb) {
  // The options given belong to another format, so the KTX2 writer has to fall back on its
  // defaults, which the rest of the test pins.
  auto bytes = encode_image(single_image_document(test::source_pixels(6, 5, true)), ImageFormat::Ktx2,
                            SaveOptions{SaveOptions::Png{}});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(u32(*bytes, 12), 146u);
  EXPECT_EQ(u32(*bytes, 40), 1u);
  EXPECT_EQ(u32(*bytes, 44), 2u);
  std::vector<std::uint8_t> raw(read_le64(*bytes, 96));
  // 6 × 5 pixels need 2 × 2 blocks of 16 bytes.
  EXPECT_EQ(ZSTD_decompress(raw.data(), raw.size(), &(*bytes)[read_le64(*bytes, 80)], read_le64(*bytes, 88)), 64u);
}

}  // namespace
}  // namespace kyr_io
