// What our DDS and KTX2 writers write, our readers read back: every pixel
// format, with and without mip maps, KTX2 with and without Zstandard, on
// square, uneven and long thin pictures.

#include <gtest/gtest.h>

#include <string>

#include "bcn.hpp"
#include "codecs.hpp"
#include "io_test_support.hpp"
#include "kyr_io/block_compression.hpp"

namespace kyr_io {
namespace {

using kyr_core::ColorBgra;
using kyr_core::Surface;
using test::read_le64;

// Sizes whose mip chains the container rule fits exactly, leaves a tail of
// zeros after, or falls short of (long thin pictures, where every level is
// kept whole).
constexpr std::pair<std::uint32_t, std::uint32_t> sizes[] = {{16, 16}, {5, 3}, {1, 8}, {12, 4}, {37, 9}, {1, 1}};

// Returns a reference into the caller's document, so that document must outlive it. The first
// layer has to hold a raster.
const Surface& read_pixels(const std::expected<kyr_doc::Document, ImageFileError>& doc) {
  return std::get<kyr_doc::Layer::Raster>(doc->layers.at(0).content).pixels;
}

// Scales a field of `bits` bits to 0..255, rounding to nearest by adding half of max first. For 5
// bits, 16 gives (4080 + 15) / 31 = 132, and 31 gives 255.
std::uint8_t widen(std::uint32_t field, int bits) {
  const std::uint32_t max = (1u << bits) - 1;
  return static_cast<std::uint8_t>((field * 255 + max / 2) / max);
}

// The picture as a DDS pixel format keeps it.
Surface dds_expected(const Surface& source, DdsFormat format, std::span<const std::uint8_t> level0) {
  // For a block format `level0` is the compressed data as written, and the expectation is what our
  // decoder makes of it. That checks the container and the reader, not how well the blocks match
  // the picture.
  Surface out = source;
  switch (format) {
    case DdsFormat::Dxt1:
      return *decode_blocks_to_surface(level0, source.width(), source.height(), BlockFormat::Bc1);
    case DdsFormat::Dxt3:
      return *decode_blocks_to_surface(level0, source.width(), source.height(), BlockFormat::Bc2);
    case DdsFormat::Dxt5:
      return *decode_blocks_to_surface(level0, source.width(), source.height(), BlockFormat::Bc3);
    case DdsFormat::Bc4:
      return *decode_blocks_to_surface(level0, source.width(), source.height(), BlockFormat::Bc4);
    case DdsFormat::Bc5:
      return *decode_blocks_to_surface(level0, source.width(), source.height(), BlockFormat::Bc5);
    case DdsFormat::Bc7:
      return *decode_blocks_to_surface(level0, source.width(), source.height(), BlockFormat::Bc7);
    case DdsFormat::A8R8G8B8:
    case DdsFormat::A8B8G8R8:
      return out;
    default:
      break;
  }
  for (ColorBgra& p : out.pixels_mut()) {
    switch (format) {
      case DdsFormat::A1R5G5B5:
        // The order is blue, green, red, alpha. Low bits are cut, not rounded: 63 >> 3 = 7, which
        // widens to 58. Alpha has one bit, set from 128 up.
        p = {widen(p.b >> 3, 5), widen(p.g >> 3, 5), widen(p.r >> 3, 5),
             static_cast<std::uint8_t>(p.a >= 128 ? 255 : 0)};
        break;
      case DdsFormat::A4R4G4B4:
        p = {widen(p.b >> 4, 4), widen(p.g >> 4, 4), widen(p.r >> 4, 4), widen(p.a >> 4, 4)};
        break;
      case DdsFormat::R5G6B5:
        p = {widen(p.b >> 3, 5), widen(p.g >> 2, 6), widen(p.r >> 3, 5), 255};
        break;
      default:
        // The formats left here keep 8-bit colour but no alpha, so it reads back opaque.
        p.a = 255;
        break;
    }
  }
  return out;
}

// The picture as a KTX2 pixel format keeps it.
Surface ktx2_expected(const Surface& source, Ktx2Format format, std::span<const std::uint8_t> level0) {
  // Indexed by the distance from Ktx2Format::Bc1, so the order must follow that enum, whose block
  // formats must be consecutive and come last for the comparison below to catch them.
  static constexpr BlockFormat blocks[] = {BlockFormat::Bc1, BlockFormat::Bc2, BlockFormat::Bc3,
                                           BlockFormat::Bc4, BlockFormat::Bc5, BlockFormat::Bc7};
  if (format >= Ktx2Format::Bc1) {
    return *decode_blocks_to_surface(level0, source.width(), source.height(),
                                     blocks[static_cast<int>(format) - static_cast<int>(Ktx2Format::Bc1)]);
  }
  Surface out = source;
  for (ColorBgra& p : out.pixels_mut()) {
    // In b, g, r, a order: one channel reads back as grey, two channels as red and green with blue
    // 0.
    if (format == Ktx2Format::R8) p = {p.r, p.r, p.r, 255};
    if (format == Ktx2Format::R8G8) p = {0, p.g, p.r, 255};
    if (format == Ktx2Format::R8G8B8) p.a = 255;
  }
  return out;
}

TEST(TextureRoundTrip, DdsEveryFormatWithAndWithoutMipMaps) {
  // The casts run through the enum values 0 to 13; a format added after them stays untested until
  // this bound is raised.
  for (int f = 0; f < 14; ++f) {
    const auto format = static_cast<DdsFormat>(f);
    for (const auto& [w, h] : sizes) {
      const Surface source = test::source_pixels(w, h, true);
      for (const bool mipmaps : {false, true}) {
        SaveOptions::Dds options;
        options.format = format;
        options.mipmaps = mipmaps;
        const auto file = write_dds(source, options);
        ASSERT_TRUE(file);
        const auto doc = read_dds(*file);
        const std::string what = std::string(dds_format_label(format)) + " " + std::to_string(w) + "×" +
                                 std::to_string(h) + (mipmaps ? " with mip maps" : "");
        ASSERT_TRUE(doc) << what << ": " << doc.error().message();
        // The formats from Bc4 on carry a 20-byte DX10 header after the first 128 bytes. The
        // comparison relies on them standing last in the enum.
        const std::size_t header = format >= DdsFormat::Bc4 ? 148 : 128;
        // The span runs to the end of the file, mip levels included, so the decoder must take just
        // the blocks of the first level.
        EXPECT_EQ(read_pixels(doc), dds_expected(source, format, std::span(*file).subspan(header))) << what;
      }
    }
  }
}

TEST(TextureRoundTrip, Ktx2EveryFormatWithAndWithoutMipMapsAndZstandard) {
  for (int f = 0; f < 11; ++f) {
    const auto format = static_cast<Ktx2Format>(f);
    for (const auto& [w, h] : sizes) {
      const Surface source = test::source_pixels(w, h, true);
      for (const bool mipmaps : {false, true}) {
        for (const std::optional<std::int32_t> zstd : {std::optional<std::int32_t>{}, std::optional<std::int32_t>{3}}) {
          SaveOptions::Ktx2 options;
          options.format = format;
          options.mipmaps = mipmaps;
          options.zstd_level = zstd;
          const auto file = write_ktx2(source, options);
          ASSERT_TRUE(file);
          const std::string what = std::string(ktx2_format_label(format)) + " " + std::to_string(w) + "×" +
                                   std::to_string(h) + (mipmaps ? " with mip maps" : "") + (zstd ? " zstd" : "");
          const auto doc = read_ktx2(*file);
          ASSERT_TRUE(doc) << what << ": " << doc.error().message();
          // Level 0's blocks, straight from the uncompressed twin of the file.
          options.zstd_level.reset();
          // `doc` was already read from the first file, so the option can change now. The plain
          // copy needs a name because `level0` only points into it; bytes 80 and 88 hold level 0's
          // offset and length.
          const FileBytes plain = *write_ktx2(source, options);
          const auto level0 = std::span(plain).subspan(read_le64(plain, 80), read_le64(plain, 88));
          EXPECT_EQ(read_pixels(doc), ktx2_expected(source, format, level0)) << what;
        }
      }
    }
  }
}

// The block formats stay close to the picture through file and reader, not
// only equal to our decoder's view of the blocks.
TEST(TextureRoundTrip, BlockFormatsStayCloseToThePicture) {
  const Surface source = test::source_pixels(40, 24, false);
  for (const DdsFormat format : {DdsFormat::Dxt1, DdsFormat::Dxt5, DdsFormat::Bc7}) {
    SaveOptions::Dds options;
    options.format = format;
    const auto doc = read_dds(*write_dds(source, options));
    ASSERT_TRUE(doc);
    // The bound is on the worst single channel, and BC7 is held to half the difference allowed to
    // the two older formats.
    EXPECT_LE(test::max_channel_difference(read_pixels(doc), source), format == DdsFormat::Bc7 ? 24 : 48)
        << dds_format_label(format);
  }
}

}  // namespace
}  // namespace kyr_io
