/*
 * Checks what the PNG and JPEG writers put into their files, and the exact palette and
 * white-compositing helpers that the expected results are built with. Finished files are cut apart
 * by two small parsers, one for PNG chunks and one for JPEG segments, so header fields, palettes
 * and tables can be asserted byte by byte. The same files are then read back through
 * decode_picture and, where ImageMagick's convert is installed, compared with its view as well.
 * The parsers use length fields as they are read, so they suit only well-formed files.
 */
#include <zlib.h>

#include <gtest/gtest.h>

#include <map>

#include "io_test_support.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "kyr_io/writers.hpp"

namespace kyr_io {
namespace {

using kyr_core::ColorBgra;
using kyr_core::Surface;

// One PNG chunk without its length and CRC fields; the type is the four letters as stored.
struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

// Reads a big-endian number: bytes 0, 0, 1, 2 give 258. Only the first byte needs the cast,
// because a byte of 128 or more shifted by 24 would not fit the int it is promoted to.
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Walks the chunks after the 8-byte signature. Each takes 12 bytes besides its data: length, type
// and CRC of 4 bytes each. An IHDR of 13 bytes at offset 8 has its type at 12 and its data at 16,
// and the next chunk starts at 33. The CRC is stepped over, not verified.
std::vector<Chunk> png_chunks(const std::vector<std::uint8_t>& file) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = be32(&file[at]);
    chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                      std::vector<std::uint8_t>(file.begin() + at + 8, file.begin() + at + 8 + length)});
    at += 12 + length;
  }
  return chunks;
}

// Returns the first chunk of that type, or null when there is none. The pointer leads into the
// caller's vector, which must outlive it.
const Chunk* find_chunk(const std::vector<Chunk>& chunks, const std::string& type) {
  for (const Chunk& c : chunks) {
    if (c.type == type) return &c;
  }
  return nullptr;
}

// The IDAT chunks are pieces of a single zlib stream, so they are joined in file order before
// inflating. The output buffer holds 4 MiB; a larger picture makes uncompress fail the check.
std::vector<std::uint8_t> inflate_idat(const std::vector<Chunk>& chunks) {
  std::vector<std::uint8_t> compressed;
  for (const Chunk& c : chunks) {
    if (c.type == "IDAT") compressed.insert(compressed.end(), c.data.begin(), c.data.end());
  }
  std::vector<std::uint8_t> out(1 << 22);
  // Goes in as the capacity of the buffer and comes back as the number of bytes produced.
  uLongf size = out.size();
  EXPECT_EQ(uncompress(out.data(), &size, compressed.data(), compressed.size()), Z_OK);
  out.resize(size);
  return out;
}

// Records a failure without stopping the test and returns an empty surface, so callers comparing
// pixels one by one should know their sizes match.
Surface decoded(const std::vector<std::uint8_t>& bytes) {
  auto picture = decode_picture(bytes);
  EXPECT_TRUE(picture) << picture.error().message();
  return picture ? std::move(*picture) : Surface();
}

// A picture with exactly n distinct opaque colours.
Surface with_colors(std::uint32_t n) {
  // The second row repeats the first, so there are 2n pixels but only n colours. The low byte of x
  // goes to blue and the high byte to green: x = 256 gives blue 0, green 1, which differs from x =
  // 0.
  Surface s(n, 2);
  for (std::uint32_t x = 0; x < n; ++x) {
    s.row_mut(0)[x] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8), 9, 255};
    s.row_mut(1)[x] = s.row(0)[x];
  }
  return s;
}

// The order matters beyond this test: the PNG writer's PLTE and tRNS bytes are asserted below in
// the same order.
TEST(ExactPalette, KeepsColoursInOrderOfFirstAppearance) {
  const ColorBgra red{0, 0, 255, 255}, blue{255, 0, 0, 255};
  auto p = build_exact_palette(std::vector{red, blue});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->colors, (std::vector{red, blue}));
  EXPECT_EQ(p->indices, (std::vector<std::uint8_t>{0, 1}));
  p = build_exact_palette(std::vector{blue, red, blue});
  EXPECT_EQ(p->colors, (std::vector{blue, red}));
  EXPECT_EQ(p->indices, (std::vector<std::uint8_t>{0, 1, 0}));

  // Transparent pixels with different stored colours are different entries.
  EXPECT_EQ(build_exact_palette(std::vector{ColorBgra{1, 2, 3, 0}, ColorBgra{4, 5, 6, 0}})->colors.size(), 2u);
  // The limit is 256 because an index is one byte; one colour more yields no palette at all rather
  // than an approximate one.
  EXPECT_EQ(build_exact_palette(with_colors(256).pixels())->colors.size(), 256u);
  EXPECT_FALSE(build_exact_palette(with_colors(257).pixels()));
  // No pixels is a success with an empty palette, unlike the missing result for too many colours.
  const auto empty = build_exact_palette({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->colors.empty() && empty->indices.empty());
}

struct PngModeCase {
  std::string name;
  Surface image;
  PngDepth depth;
  // As stored in IHDR: 2 is RGB, 3 is palette, 6 is RGB with alpha.
  int color_type;
  std::size_t palette;  // PLTE entries, 0 for none
  bool trns;
};

// GoogleTest finds this by argument-dependent lookup and shows the name instead of dumping the
// bytes of the struct.
void PrintTo(const PngModeCase& c, std::ostream* os) { *os << c.name; }

// Red, half-transparent green and blue: few enough for a palette, with one entry that needs tRNS.
Surface translucent_few() {
  Surface s(3, 1);
  s.row_mut(0)[0] = {0, 0, 255, 255};
  s.row_mut(0)[1] = {0, 255, 0, 128};
  s.row_mut(0)[2] = {255, 0, 0, 255};
  return s;
}

// The changed pixel lies in the second row, so its opaque twin above remains and the picture has n
// + 1 colours: 258 for n = 257.
Surface with_one_translucent(std::uint32_t n) {
  Surface s = with_colors(n);
  s.row_mut(1)[0].a = 10;
  return s;
}

class PngWriterMode : public testing::TestWithParam<PngModeCase> {};

// Checks the chunk layout first, then the raw filtered rows, then the decoded pixels. The pixel
// comparison is left out when the palette had to be quantised.
TEST_P(PngWriterMode, ChoosesTheColourTypeAndKeepsThePixels) {
  const PngModeCase& c = GetParam();
  auto file = write_png(c.image, c.depth);
  ASSERT_TRUE(file) << file.error().message();
  const auto chunks = png_chunks(*file);
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks.back().type, "IEND");
  const auto& ihdr = chunks.front().data;
  // The offsets follow from IHDR's layout: width and height take bytes 0 to 7, then come bit
  // depth, colour type, compression, filter and interlace.
  EXPECT_EQ(ihdr[8], 8);  // bit depth
  EXPECT_EQ(ihdr[9], c.color_type);
  EXPECT_EQ(ihdr[12], 0);  // not interlaced
  for (const Chunk& chunk : chunks) {
    // Any other chunk, such as gAMA or tIME, fails here.
    EXPECT_TRUE(chunk.type == "IHDR" || chunk.type == "PLTE" || chunk.type == "tRNS" || chunk.type == "IDAT" ||
                chunk.type == "IEND")
        << chunk.type;
  }
  const Chunk* plte = find_chunk(chunks, "PLTE");
  EXPECT_EQ(plte ? plte->data.size() / 3 : 0, c.palette);
  // A quantised palette may keep translucent entries that no pixel uses.
  const bool quantized = c.depth == PngDepth::Bits8 && !build_exact_palette(c.image.pixels());
  const Chunk* trns = find_chunk(chunks, "tRNS");
  if (!quantized) {
    EXPECT_EQ(trns != nullptr, c.trns);
  }
  if (trns) {
    // PNG allows a tRNS shorter than the palette; this writer is held to one alpha for each entry.
    EXPECT_EQ(trns->data.size(), c.palette);
  }

  // Every row is filtered with Sub.
  const auto raw = inflate_idat(chunks);
  // A row is one filter byte followed by the pixels at 4, 3 or 1 bytes each: 40 RGBA pixels make
  // 161 bytes.
  const std::size_t stride = 1 + std::size_t{c.image.width()} * (c.color_type == 6 ? 4 : c.color_type == 2 ? 3 : 1);
  ASSERT_EQ(raw.size(), stride * c.image.height());
  for (std::uint32_t y = 0; y < c.image.height(); ++y) EXPECT_EQ(raw[stride * y], 1) << "row " << y;

  // Quantised colours are only close to the source; QuantisesPhotosToA256EntryPalette bounds their
  // error.
  if (quantized) return;
  // What a reader sees: the exact pixels, or their composite over white.
  Surface expected = c.image;
  if (c.color_type == 2) {
    for (auto& p : expected.pixels_mut()) {
      // The composite comes back as red, green, blue while ColorBgra starts with blue, hence the
      // swapped indices. Opaque pixels pass through unchanged.
      const auto rgb = composite_over_white(p);
      p = {rgb[2], rgb[1], rgb[0], 255};
    }
  }
  EXPECT_EQ(test::max_channel_difference(decoded(*file), expected), 0);
  // Without convert the test still counts, since our own reader has already compared the pixels.
  if (test::find_tool("convert")) {
    test::ScratchDir dir;
    test::write_file(dir / "x.png", *file);
    const auto magick = test::magick_decode(dir / "x.png");
    ASSERT_TRUE(magick);
    // ImageMagick drops the colour of fully transparent pixels; compare the visible ones.
    for (std::size_t i = 0; i < expected.pixels().size(); ++i) {
      const ColorBgra e = expected.pixels()[i], m = magick->pixels()[i];
      EXPECT_EQ(m.a, e.a);
      if (e.a != 0) {
        EXPECT_TRUE(e == m) << "pixel " << i;
      }
    }
  }
}

// The automatic cases sit on both sides of the palette limit: 256 colours give a palette, 257 give
// RGB, and one translucent pixel among them turns RGB into RGBA. The names become test names, so
// they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, PngWriterMode,
    testing::Values(PngModeCase{"auto_256_colours", with_colors(256), PngDepth::AutoDetect, 3, 256, false},
                    PngModeCase{"auto_257_opaque", with_colors(257), PngDepth::AutoDetect, 2, 0, false},
                    PngModeCase{"auto_257_translucent", with_one_translucent(257), PngDepth::AutoDetect, 6, 0, false},
                    PngModeCase{"auto_few_translucent", translucent_few(), PngDepth::AutoDetect, 3, 3, true},
                    PngModeCase{"two_colours_stay_8bit", with_colors(2), PngDepth::AutoDetect, 3, 2, false},
                    PngModeCase{"bits32", test::source_pixels(40, 30, true), PngDepth::Bits32, 6, 0, false},
                    PngModeCase{"bits24_translucent", test::source_pixels(40, 30, true), PngDepth::Bits24, 2, 0, false},
                    PngModeCase{"bits8_few", translucent_few(), PngDepth::Bits8, 3, 3, true},
                    PngModeCase{"bits8_photo", test::source_pixels(64, 64, false), PngDepth::Bits8, 3, 256, false}),
    [](const testing::TestParamInfo<PngModeCase>& info) { return info.param.name; });

TEST(PngWriter, TrnsHoldsEveryEntryAndOpaqueOnes255) {
  auto file = write_png(translucent_few(), PngDepth::AutoDetect);
  ASSERT_TRUE(file);
  const auto chunks = png_chunks(*file);
  EXPECT_EQ(find_chunk(chunks, "tRNS")->data, (std::vector<std::uint8_t>{255, 128, 255}));
  EXPECT_EQ(find_chunk(chunks, "PLTE")->data, (std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255}));
}

// A fully transparent pixel still has a colour, and 32-bit files must return it exactly. At 24
// bits the same pixel turns white.
TEST(PngWriter, KeepsTheColourOfTransparentPixelsIn32Bit) {
  Surface s(2, 1);
  s.row_mut(0)[0] = {10, 20, 30, 0};
  s.row_mut(0)[1] = {40, 50, 60, 255};
  auto file = write_png(s, PngDepth::Bits32);
  ASSERT_TRUE(file);
  EXPECT_TRUE(decoded(*file) == s);
  auto white = write_png(s, PngDepth::Bits24);
  ASSERT_TRUE(white);
  EXPECT_EQ(decoded(*white).at(0, 0), (ColorBgra{255, 255, 255, 255}));
}

TEST(PngWriter, QuantisesPhotosToA256EntryPalette) {
  const Surface photo = test::source_pixels(256, 192, true);
  auto file = write_png(photo, PngDepth::Bits8);
  ASSERT_TRUE(file);
  const Surface back = decoded(*file);
  // NeuQuant keeps a smooth picture close to its colours.
  double total = 0;
  for (std::size_t i = 0; i < photo.pixels().size(); ++i) {
    const auto a = photo.pixels()[i], b = back.pixels()[i];
    // Sums the differences over all four channels, so alpha errors count too. Bytes are promoted
    // to int before subtracting, so a negative difference does not wrap.
    total += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) + std::abs(a.a - b.a);
  }
  // The mean per channel: 256 × 192 pixels make 196608 samples.
  EXPECT_LT(total / (photo.pixels().size() * 4.0), 8.0);
}

TEST(PngWriter, ZeroSizeFailsWithTheEncodersError) {
  auto file = write_png(Surface(0, 5), PngDepth::Bits32);
  ASSERT_FALSE(file);
  EXPECT_TRUE(std::holds_alternative<ImageFileError::PngCodec>(file.error().value));
  // Compared word for word, so a change in the wording breaks this test.
  EXPECT_EQ(file.error().message(), "Image width is zero in IHDR");
}

// The JPEG segments: marker → payloads in file order.
std::multimap<int, std::vector<std::uint8_t>> jpeg_segments(const std::vector<std::uint8_t>& file) {
  // Starts after the two-byte SOI marker. The stored length counts its own two bytes but not the
  // marker, so a length of 16 means 14 bytes of payload and a step of 18. Equal markers keep their
  // file order in the multimap.
  std::multimap<int, std::vector<std::uint8_t>> segments;
  for (std::size_t at = 2; at + 4 <= file.size() && file[at] == 0xFF;) {
    const int marker = file[at + 1];
    const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
    segments.emplace(marker, std::vector<std::uint8_t>(file.begin() + at + 4, file.begin() + at + 2 + length));
    // Entropy-coded data without a length follows the scan header, so the walk has to end here.
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return segments;
}

TEST(JpegWriter, WritesBaselineWithoutSubsamplingAndAJfif102Header) {
  auto file = write_jpeg(test::source_pixels(40, 24, false), 95);
  ASSERT_TRUE(file);
  const auto segments = jpeg_segments(*file);
  const auto& app0 = segments.find(0xE0)->second;
  // The explicit length keeps the terminating NUL, which is part of the identifier.
  EXPECT_EQ(std::string(app0.begin(), app0.begin() + 5), std::string("JFIF\0", 5));
  EXPECT_EQ(app0[5], 1);
  EXPECT_EQ(app0[6], 2);
  EXPECT_EQ(app0[7], 0);                   // density unit
  EXPECT_EQ(app0[8] << 8 | app0[9], 1);    // x density
  EXPECT_EQ(app0[10] << 8 | app0[11], 1);  // y density
  // Neither APP1, used for Exif, nor APP2, used for ICC profiles, may appear.
  EXPECT_EQ(segments.count(0xE1) + segments.count(0xE2), 0u);
  ASSERT_EQ(segments.count(0xC0), 1u);  // baseline
  const auto& sof = segments.find(0xC0)->second;
  // The component count follows one byte of precision and two each of height and width. Three
  // bytes per component come after it: identifier, sampling factors, table number.
  EXPECT_EQ(sof[5], 3);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(sof[6 + c * 3], c + 1);      // component identifiers 1, 2, 3
    EXPECT_EQ(sof[7 + c * 3], 0x11);       // no subsampling
    EXPECT_EQ(sof[8 + c * 3], c ? 1 : 0);  // quantisation tables
  }
}

TEST(JpegWriter, ScalesTheStandardTablesByQuality) {
  const Surface image = test::source_pixels(16, 16, false);
  // Joins the payloads of all DQT segments, so the result is the same whether the tables share a
  // segment or have one each.
  const auto table = [&](std::uint8_t q) {
    auto file = write_jpeg(image, q);
    EXPECT_TRUE(file);
    std::vector<std::uint8_t> entries;
    const auto segments = jpeg_segments(*file);
    for (auto [it, end] = segments.equal_range(0xDB); it != end; ++it) {
      entries.insert(entries.end(), it->second.begin(), it->second.end());
    }
    return entries;
  };
  const auto q100 = table(100);
  // Two tables of one id byte and 64 entries, each 1.
  ASSERT_EQ(q100.size(), 130u);
  for (std::size_t i = 0; i < q100.size(); ++i) {
    // Bytes 0 and 65 are the table identifiers, not entries.
    if (i % 65 != 0) {
      EXPECT_EQ(q100[i], 1);
    }
  }
  // Quality 0 is treated as 1.
  EXPECT_EQ(table(0), table(1));
  // Quality 50 keeps the standard luminance table (its first entries in zigzag order: 16, 11, 12).
  const auto q50 = table(50);
  EXPECT_EQ(q50[1], 16);
  EXPECT_EQ(q50[2], 11);
  EXPECT_EQ(q50[3], 12);
  // Quality 1: scale 5000, every entry clamped to 255.
  EXPECT_EQ(table(1)[1], 255);
}

TEST(JpegWriter, TransparentBecomesWhiteAndSizesAreChecked) {
  auto file = write_jpeg(Surface(9, 7), 95);
  ASSERT_TRUE(file);
  const Surface back = decoded(*file);
  for (const auto& p : back.pixels()) EXPECT_EQ(p, (ColorBgra{255, 255, 255, 255}));

  // One more than a JPEG's 16-bit width field can hold.
  auto wide = write_jpeg(Surface(65536, 1), 95);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message(),
            "Format error encoding JPEG:\nInvalid image size (65536 x 1) to encode as JPEG: width and height must be "
            ">= 1 and <= 65535");
  EXPECT_FALSE(write_jpeg(Surface(), 95));
}

// Translucent pictures go to the encoder over white a few rows at a time:
// the file is the one the composited opaque picture gives, whatever the
// number of rows left for the last few.
TEST(JpegWriter, TranslucentRowsEncodeAsTheirCompositeOverWhite) {
  for (const auto& [w, h] : {std::pair{1u, 1u}, {7u, 16u}, {33u, 37u}, {64u, 48u}}) {
    const Surface translucent = test::source_pixels(w, h, true);
    Surface composite = translucent;
    for (auto& p : composite.pixels_mut()) {
      const auto rgb = composite_over_white(p);
      p = {rgb[2], rgb[1], rgb[0], 255};
    }
    auto a = write_jpeg(translucent, 87), b = write_jpeg(composite, 87);
    ASSERT_TRUE(a && b);
    // Comparing whole files rather than decoded pixels leaves no room for a tolerance.
    EXPECT_EQ(*a, *b) << w << " x " << h;
  }
}

TEST(JpegWriter, RoundTripsThroughOurReaderAndImageMagick) {
  const Surface photo = test::source_pixels(64, 48, true);
  auto file = write_jpeg(photo, 95);
  ASSERT_TRUE(file);
  const Surface ours = decoded(*file);
  Surface over_white = photo;
  for (auto& p : over_white.pixels_mut()) {
    const auto rgb = composite_over_white(p);
    p = {rgb[2], rgb[1], rgb[0], 255};
  }
  // The checkerboard's sharp edges ring a little even at quality 95.
  EXPECT_LE(test::max_channel_difference(ours, over_white), 24);
  if (!test::find_tool("convert")) GTEST_SKIP() << "convert is not installed";
  test::ScratchDir dir;
  test::write_file(dir / "x.jpg", *file);
  const auto magick = test::magick_decode(dir / "x.jpg");
  ASSERT_TRUE(magick);
  // Both programs decode the same lossy file, so the encoding loss cancels out and only rounding
  // between decoders remains.
  EXPECT_LE(test::max_channel_difference(ours, *magick), 1);
}

TEST(PixelsOverWhite, CompositeAndGray) {
  EXPECT_EQ(composite_over_white({9, 8, 7, 0}), (std::array<std::uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(composite_over_white({9, 8, 7, 255}), (std::array<std::uint8_t, 3>{7, 8, 9}));
  // Black at alpha 128 lets 127/255 of the white through.
  EXPECT_EQ(composite_over_white({0, 0, 0, 128}), (std::array<std::uint8_t, 3>{127, 127, 127}));
  // The weights are about 0.299, 0.587 and 0.114 for red, green and blue: 255 × 0.587 = 149.7
  // rounds to 150. The transparent pixel counts as white.
  EXPECT_EQ(gray_over_white(std::vector<ColorBgra>{
                {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {0, 0, 0, 0}, {0, 0, 0, 255}}),
            (std::vector<std::uint8_t>{76, 150, 29, 255, 0}));
  EXPECT_TRUE(gray_over_white({}).empty());
}

}  // namespace
}  // namespace kyr_io
