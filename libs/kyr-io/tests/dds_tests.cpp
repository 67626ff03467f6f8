// The DDS reader: hand-built files for the pixel formats, the format choice,
// the mip chains and the container's refusals, and the real files of the
// shared fixtures.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs.hpp"
#include "dds.hpp"
#include "io_test_support.hpp"
#include "kyr_io/open.hpp"

namespace kyr_io {
namespace {

using kyr_core::ColorBgra;

// Stores v with its low byte first, the byte order of every DDS header field: 0x20534443 becomes
// 43 44 53 20. It overwrites four bytes in place and never grows the vector, so out must already
// hold at + 4 bytes.
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A DDS file of the header and the data, laid out as the format defines.
std::vector<std::uint8_t> make_dds(const dds::Header& h, const std::vector<std::uint8_t>& data) {
  // The vector starts zeroed, so header fields with no put32 below, such as the reserved words
  // between offsets 32 and 76, are stored as zero.
  std::vector<std::uint8_t> out(h.dx10 ? dds::dx10_data_offset : dds::data_offset);
  put32(out, 0, dds::magic);
  put32(out, 4, dds::header_size);
  put32(out, 8, h.flags);
  put32(out, 12, h.height);
  put32(out, 16, h.width);
  put32(out, 20, h.pitch_or_linear_size);
  put32(out, 24, h.depth);
  put32(out, 28, h.mip_map_count);
  put32(out, 76, dds::pixel_format_size);
  const dds::PixelFormat& pf = h.pixel_format;
  const std::uint32_t pf_words[] = {pf.flags, pf.fourcc, pf.rgb_bit_count, pf.r_mask, pf.g_mask, pf.b_mask, pf.a_mask};
  // Seven words from offset 80 end at 108, exactly where caps follows; their order in pf_words is
  // their order in the file.
  for (int i = 0; i < 7; ++i) put32(out, 80 + 4 * i, pf_words[i]);
  put32(out, 108, h.caps);
  put32(out, 112, h.caps2);
  // The extension is written only when h.dx10 is set, the same condition that chose the longer
  // prefix above. The pixel data therefore starts right after whichever header was written.
  if (h.dx10) {
    const std::uint32_t words[] = {h.dx10->dxgi_format, h.dx10->resource_dimension, h.dx10->misc_flag,
                                   h.dx10->array_size, h.dx10->misc_flags2};
    // The five words land at 128, 132, 136, 140 and 144. error_cases patches 128, 132 and 144 by
    // number, so those offsets must stay in step with this order.
    for (int i = 0; i < 5; ++i) put32(out, 128 + 4 * i, words[i]);
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Builds a legacy header without the DX10 extension. With mips left at 0 both the mip count and
// its flag stay clear, so the file declares no chain; any other count sets both together.
dds::Header header(std::uint32_t width, std::uint32_t height, dds::PixelFormat pf, std::uint32_t mips = 0) {
  dds::Header h;
  h.flags = 0x1007 | (mips ? dds::flag_mipmap_count : 0);
  h.width = width;
  h.height = height;
  h.mip_map_count = mips;
  h.pixel_format = pf;
  h.caps = dds::caps_texture;
  return h;
}

// The masks apply to the pixel read as a little-endian word, so blue, with mask 0xFF, is the first
// byte in the file. That is also the order of ColorBgra, and bytes 1, 2, 3, 4 come out unchanged.
constexpr dds::PixelFormat a8r8g8b8{0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
// With no alpha mask the fourth byte is padding, and the pixel must come out opaque even when that
// byte is 0.
constexpr dds::PixelFormat x8r8g8b8{0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
constexpr dds::PixelFormat r5g6b5{0x40, 0, 16, 0xF800, 0x07E0, 0x001F, 0};
constexpr dds::PixelFormat a1r5g5b5{0x41, 0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000};
constexpr dds::PixelFormat a4r4g4b4{0x41, 0, 16, 0x0F00, 0x00F0, 0x000F, 0xF000};
constexpr dds::PixelFormat r8g8b8{0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0};
constexpr dds::PixelFormat l8{0x20000, 0, 8, 0xFF, 0, 0, 0};
// The parameter is a reference to five chars, so only a four-letter literal with its terminator
// compiles. Bit count and masks stay zero.
dds::PixelFormat fourcc(const char (&code)[5]) { return {dds::pf_fourcc, dds::fourcc(code)}; }

// Sets the DX10 code in the pixel format and fills the extension as well; the two belong together,
// since the code announces the header that make_dds then appends. It starts as one plain 2D image,
// and tests change single fields from there.
dds::Header dx10(std::uint32_t width, std::uint32_t height, std::uint32_t dxgi) {
  dds::Header h = header(width, height, fourcc("DX10"));
  h.dx10 = dds::Dx10Header{dxgi, dds::dimension_texture2d, 0, 1, 0};
  return h;
}

std::expected<kyr_doc::Document, ImageFileError> read(const dds::Header& h, const std::vector<std::uint8_t>& data) {
  return read_dds(make_dds(h, data));
}

// Both at() and std::get throw when there is no layer or it is not a raster, so a wrongly built
// document fails the test instead of reading stray memory.
ColorBgra first_pixel(const kyr_doc::Document& doc) {
  return std::get<kyr_doc::Layer::Raster>(doc.layers.at(0).content).pixels.at(0, 0);
}
// The reference points into the document, so the document must outlive it.
const kyr_core::Surface& pixels(const kyr_doc::Document& doc) {
  return std::get<kyr_doc::Layer::Raster>(doc.layers.at(0).content).pixels;
}

// The bytes are in file order, while the expected colour is in blue, green, red, alpha order.
struct PixelCase {
  std::string name;
  dds::Header header;
  std::vector<std::uint8_t> bytes;
  ColorBgra expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the case by name in its messages.
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class DdsPixels : public testing::TestWithParam<PixelCase> {};

TEST_P(DdsPixels, FirstPixelConvertsAsItsFormatSays) {
  const PixelCase& c = GetParam();
  auto doc = read(c.header, c.bytes);
  // The message is evaluated only when the assertion fails, so error() is never called on a result
  // that holds a document.
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(first_pixel(*doc), c.expected);
  EXPECT_EQ(doc->width, 1u);
  EXPECT_EQ(doc->layers.at(0).properties.name, "Background");
}

// R5G6B5Widening reads the word 0x0821, which holds 1 in each channel: five bits widen to 8
// (255/31), six bits to 4 (255/63). A4R4G4B4 reads 0x8421, so blue 1, green 2, red 4 and alpha 8
// are each multiplied by 17. A1R5G5B5Clear keeps its white although its alpha bit is 0. In
// Ati2IsBc5 the first eight-byte block gives red 200 and the second green 50, with blue 0 and
// alpha 255.
INSTANTIATE_TEST_SUITE_P(
    Formats, DdsPixels,
    testing::Values(PixelCase{"R8G8B8A8Unorm", dx10(1, 1, 28), {0x10, 0x20, 0x30, 0x40}, {0x30, 0x20, 0x10, 0x40}},
                    PixelCase{"B8G8R8X8Srgb", dx10(1, 1, 93), {1, 2, 3, 0}, {1, 2, 3, 255}},
                    PixelCase{"A8R8G8B8", header(1, 1, a8r8g8b8), {1, 2, 3, 4}, {1, 2, 3, 4}},
                    PixelCase{"X8R8G8B8", header(1, 1, x8r8g8b8), {1, 2, 3, 0}, {1, 2, 3, 255}},
                    PixelCase{"R8G8B8", header(1, 1, r8g8b8), {1, 2, 3}, {1, 2, 3, 255}},
                    PixelCase{"R5G6B5White", header(1, 1, r5g6b5), {0xFF, 0xFF}, {255, 255, 255, 255}},
                    PixelCase{"R5G6B5Widening", header(1, 1, r5g6b5), {0x21, 0x08}, {8, 4, 8, 255}},
                    PixelCase{"A1R5G5B5Clear", header(1, 1, a1r5g5b5), {0xFF, 0x7F}, {255, 255, 255, 0}},
                    PixelCase{"A4R4G4B4", header(1, 1, a4r4g4b4), {0x21, 0x84}, {17, 34, 68, 136}},
                    PixelCase{"Ati2IsBc5",
                              header(1, 1, fourcc("ATI2")),
                              {200, 200, 0, 0, 0, 0, 0, 0, 50, 50, 0, 0, 0, 0, 0, 0},
                              {0, 50, 200, 255}}),
    [](const testing::TestParamInfo<PixelCase>& info) { return info.param.name; });

// Holds the whole file, header included, because many cases damage the header itself.
struct ErrorCase {
  std::string name;
  std::vector<std::uint8_t> file;
  std::string message;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Takes the file by value, so each case starts from the same intact original.
std::vector<std::uint8_t> patched(std::vector<std::uint8_t> file, std::size_t at, std::uint32_t v) {
  put32(file, at, v);
  return file;
}
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> file, std::size_t size) {
  file.resize(size);
  return file;
}

std::vector<ErrorCase> error_cases() {
  const auto rgba1 = make_dds(dx10(1, 1, 28), {1, 2, 3, 4});
  // 5 × 3 pixels round up to 2 × 1 blocks of 8 bytes, so 16 bytes is exactly enough and one byte
  // less must be refused.
  const auto bc1 = make_dds(header(5, 3, fourcc("DXT1")), std::vector<std::uint8_t>(16));
  // The levels take 64, 16 and 4 bytes; LastMipMissing supplies only 3 of the last 4, so a chain
  // is refused even when its top level is complete.
  dds::Header three_mips = header(4, 4, a8r8g8b8, 3);
  dds::Header no_layers = dx10(1, 1, 28);
  // The pixel data is present, yet an array of zero layers must still be refused.
  no_layers.dx10->array_size = 0;
  // The top level alone would need about 2^66 bytes, more than 64 bits can count. A size that
  // wrapped round could look small enough to fit the file.
  dds::Header huge = header(0xFFFFFFFF, 0xFFFFFFFF, a8r8g8b8, 0xFFFFFFFF);
  const std::string short_file = "This DDS image is damaged or unsupported: the file ends inside its header", bounds = "This DDS image is damaged or unsupported: the file ends before its pixel data does";
  return {
      {"Empty", {}, short_file},
      {"InsideHeader", cut(rgba1, 100), short_file},
      {"InsideDx10Header", cut(rgba1, 140), short_file},
      {"BadMagic", patched(rgba1, 0, 0x20534443), "This DDS image is damaged or unsupported: it does not start as a DDS file does"},
      {"HeaderSize", patched(rgba1, 4, 128), "This DDS image is damaged or unsupported: its header's Header struct size is invalid"},
      {"PixelFormatSize", patched(rgba1, 76, 24), "This DDS image is damaged or unsupported: its header's Pixel format struct size is invalid"},
      {"DxgiFormat", patched(rgba1, 128, 116), "This DDS image is damaged or unsupported: its header's dxgi_format is invalid"},
      {"ResourceDimension", patched(rgba1, 132, 5), "This DDS image is damaged or unsupported: its header's resource_dimension is invalid"},
      {"AlphaMode", patched(rgba1, 144, 5), "This DDS image is damaged or unsupported: its header's alpha mode (misc_flags2) is invalid"},
      {"ArraySizeZero", make_dds(no_layers, {1, 2, 3, 4}), bounds},
      {"Bc1OneByteShort", cut(bc1, bc1.size() - 1), bounds},
      {"LastMipMissing", make_dds(three_mips, std::vector<std::uint8_t>(64 + 16 + 3)), bounds},
      {"UncompressedPixelMissing", cut(rgba1, rgba1.size() - 1), bounds},
      {"DeclaredSizeFarBeyondTheFile", make_dds(huge, {1, 2, 3, 4}), bounds},
      {"NoSizeAtAll", make_dds(header(4, 4, {0, 0, 0, 0, 0, 0, 0}), std::vector<std::uint8_t>(64)),
       "This DDS image is damaged or unsupported: its pixel format is not supported"},
      {"Bc4Signed", make_dds(dx10(4, 4, 81), std::vector<std::uint8_t>(8)),
       "This DDS image is damaged or unsupported: unsupported pixel format"},
      {"Bc5Signed", make_dds(dx10(4, 4, 84), std::vector<std::uint8_t>(16)),
       "This DDS image is damaged or unsupported: unsupported pixel format"},
      {"UnknownFourcc", make_dds(header(4, 4, fourcc("ETC1")), std::vector<std::uint8_t>(64)),
       "This DDS image is damaged or unsupported: its pixel format is not supported"},
      {"UnknownFourccWithLinearSize",
       [] {
         // The same unknown code as in UnknownFourcc, but with a declared linear size that the
         // data matches. The refusal then carries a different message, so the two cases pin
         // separate checks.
         dds::Header h = header(4, 4, fourcc("ETC1"));
         h.flags |= dds::flag_linear_size;
         h.pitch_or_linear_size = 8;
         return make_dds(h, std::vector<std::uint8_t>(8));
       }(),
       "This DDS image is damaged or unsupported: unsupported pixel format"},
      {"L8", make_dds(header(2, 2, l8), std::vector<std::uint8_t>(4)),
       "This DDS image is damaged or unsupported: unsupported format L8"},
      {"Float16Fourcc", make_dds(header(1, 1, {dds::pf_fourcc, 113}), std::vector<std::uint8_t>(8)),
       "This DDS image is damaged or unsupported: unsupported format A16B16G16R16F"},
  };
}

class DdsErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(DdsErrors, AreRefusedWithTheirMessage) {
  const ErrorCase& c = GetParam();
  auto doc = read_dds(c.file);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), c.message);
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Hostile, DdsErrors, testing::ValuesIn(error_cases()),
                         [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST(DdsReader, DecodesTheTopLevelOfAChainOnly) {
  // 2 × 2 then 1 × 1: the second level's pixel never shows.
  std::vector<std::uint8_t> data = {1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255, 9, 9, 9, 9};
  auto doc = read(header(2, 2, a8r8g8b8, 2), data);
  ASSERT_TRUE(doc);
  // This is the last pixel of the top level, bytes 12 to 15, directly before the second level's
  // 9s; reading too far would show them.
  EXPECT_EQ(pixels(*doc).at(1, 1), (ColorBgra{4, 4, 4, 255}));
  // Extra bytes after the chain are accepted.
  data.insert(data.end(), 7, 0xEE);
  EXPECT_TRUE(read(header(2, 2, a8r8g8b8, 2), data));
}

// Gives a dx10() header a mip chain, as that helper takes no count. Flag and count are set
// together, as in header().
dds::Header with_mips(dds::Header h, std::uint32_t mips) {
  h.flags |= dds::flag_mipmap_count;
  h.mip_map_count = mips;
  return h;
}

struct ChainCase {
  std::string name;
  dds::Header header;
  // Bytes of every level at its own size, and of the chain sized by quartering.
  std::size_t exact, quartered;
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class DdsNonSquareChains : public testing::TestWithParam<ChainCase> {};

TEST_P(DdsNonSquareChains, ReadWithEveryLevelWholeOrQuartered) {
  // In non-square chains the smallest levels are longer or shorter than a
  // quarter of the level before. A file reads whether its writer stored each
  // level at its own size, padded the chain to the quartered length, or cut
  // it there; one byte less than both is refused.
  const ChainCase& c = GetParam();
  // Each length must open on its own. For the 1 × 8 case exact is 60 and quartered 48, so the
  // 48-byte file opens although its levels at their own sizes would not fit.
  for (std::size_t size : {c.exact, c.quartered, std::max(c.exact, c.quartered)}) {
    auto doc = read(c.header, std::vector<std::uint8_t>(size, 0x55));
    EXPECT_TRUE(doc) << size << " bytes: " << doc.error().message();
  }
  // For 1 × 8 this leaves 47 bytes, which still hold the whole 32-byte top level; the refusal
  // comes from the chain's length.
  auto cut_short = read(c.header, std::vector<std::uint8_t>(std::min(c.exact, c.quartered) - 1, 0x55));
  ASSERT_FALSE(cut_short);
  EXPECT_EQ(cut_short.error().message(), "This DDS image is damaged or unsupported: the file ends before its pixel data does");
}

// Quartered sizes divide the top level by four again and again, rounding down but never below one
// pixel or block. A8R8G8B8_5x3 gives 60 + 15 + 4 = 79, the last raised from 3 to one pixel,
// against 60 + 8 + 4 at the levels' own sizes. Dxt1_300x7 gives 1200, 300, 75 and 18, then five
// levels at the 8-byte minimum.
INSTANTIATE_TEST_SUITE_P(Chains, DdsNonSquareChains,
                         testing::Values(ChainCase{"A8R8G8B8_5x3", header(5, 3, a8r8g8b8, 3), 60 + 8 + 4, 79},
                                         ChainCase{"A8R8G8B8_3x3", header(3, 3, a8r8g8b8, 2), 36 + 4, 45},
                                         ChainCase{"A8R8G8B8_1x8", header(1, 8, a8r8g8b8, 4), 32 + 16 + 8 + 4, 48},
                                         ChainCase{"Bc7_12x4", with_mips(dx10(12, 4, 98), 4), 48 + 32 + 16 + 16, 96},
                                         ChainCase{"Dxt1_300x7", header(300, 7, fourcc("DXT1"), 9),
                                                   1200 + 304 + 152 + 80 + 40 + 24 + 8 + 8 + 8,
                                                   1200 + 300 + 75 + 18 + 8 * 5},
                                         ChainCase{"R8G8B8_5x3", header(5, 3, r8g8b8, 3), 45 + 6 + 3, 45 + 11 + 3}),
                         [](const testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

TEST(DdsReader, CubeMapsAndArraysGiveTheirFirstImage) {
  dds::Header cube = header(1, 1, a8r8g8b8);
  cube.caps2 = dds::caps2_cubemap | dds::caps2_cubemap_faces;
  std::vector<std::uint8_t> faces;
  // Each face is a single pixel coloured with its own index, so the colour shows which face was
  // decoded.
  for (std::uint8_t f = 0; f < 6; ++f) faces.insert(faces.end(), {f, f, f, 255});
  auto doc = read(cube, faces);
  ASSERT_TRUE(doc);
  EXPECT_EQ(first_pixel(*doc), (ColorBgra{0, 0, 0, 255}));
  // Five faces are not a whole layer.
  faces.resize(20);
  // The first face is still complete in these 20 bytes, yet the file is refused: a cube needs all
  // six faces, unlike the array below, which opens with only two of its three layers.
  EXPECT_FALSE(read(cube, faces));

  dds::Header array = dx10(1, 1, 87);
  array.dx10->array_size = 3;
  auto layered = read(array, {7, 7, 7, 7, 8, 8, 8, 8});  // layer 0 is all that must be there
  ASSERT_TRUE(layered);
  EXPECT_EQ(first_pixel(*layered), (ColorBgra{7, 7, 7, 7}));
}

TEST(DdsReader, ImagesWithoutAreaOpenEmptyWithoutWalkingTheirRows) {
  // Four billion rows of no pixels once took seconds of empty row loops.
  for (const dds::Header& h : {header(0, 0xFFFFFFFF, a8r8g8b8), header(0, 0xFFFFFFF0, fourcc("DXT1"))}) {
    // No pixel data is passed, since a width of zero needs none whatever the height.
    auto doc = read(h, {});
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_TRUE(pixels(*doc).is_empty());
    // The document keeps the declared height even though its surface is empty.
    EXPECT_EQ(doc->height, h.height);
  }
}

TEST(DdsReader, LongMipCountsAreSizedWithoutWalkingThem) {
  // 2^32 − 1 levels of a 1 × 1 texture need that many bytes: refused at once.
  auto doc = read(header(1, 1, a8r8g8b8, 0xFFFFFFFF), {1, 2, 3, 4});
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "This DDS image is damaged or unsupported: the file ends before its pixel data does");
}

// ---------------------------------------------------------------------------
// Real files.

struct FixtureCase {
  std::string file;
  std::uint32_t width = 0, height = 0;
  std::string error = {};
};
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

class DdsFixtures : public testing::TestWithParam<FixtureCase> {};

TEST_P(DdsFixtures, OpenAtTheirSizeOrFailAsExpected) {
  const FixtureCase& c = GetParam();
  KYR_REQUIRE_FIXTURES(fixtures);
  // Goes through the general open function rather than read_dds, so the result carries warnings
  // beside the document.
  auto loaded = open_image_file(fixtures / "dds" / c.file);
  if (!c.error.empty()) {
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), c.error);
    return;
  }
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->document.width, c.width);
  EXPECT_EQ(loaded->document.height, c.height);
  EXPECT_TRUE(loaded->warnings.empty());
}

// These cases check size, warnings and errors, not pixel values.
INSTANTIATE_TEST_SUITE_P(
    Shared, DdsFixtures,
    testing::Values(
        FixtureCase{"dds_a8r8g8b8_masks_16x8_mips5.dds", 16, 8}, FixtureCase{"dds_bc1_dxt1_123x456.dds", 123, 456},
        FixtureCase{"dds_bc1_dxt1_legacy_40x40.dds", 40, 40}, FixtureCase{"dds_bc1_srgb_dx10_40x40.dds", 40, 40},
        FixtureCase{"dds_bc2_dxt3_legacy_64x32.dds", 64, 32}, FixtureCase{"dds_bc3_dxt5_legacy_40x40.dds", 40, 40},
        FixtureCase{"dds_bc3_dxt5_npot_13x7_mips4.dds", 13, 7}, FixtureCase{"dds_bc4_bc4u_legacy_40x40.dds", 40, 40},
        FixtureCase{"dds_bc5_ati2_legacy_16x8.dds", 16, 8}, FixtureCase{"dds_bc6h_sf16_dx10_16x16.dds", 16, 16},
        FixtureCase{"dds_bc6h_uf16_dx10_128x64_hdr.dds", 128, 64}, FixtureCase{"dds_bc7_dx10_cube_5x5_mips3.dds", 5, 5},
        FixtureCase{"dds_bc7_srgb_dx10_128x128_mips8.dds", 128, 128},
        FixtureCase{"dds_bc7_unorm_dx10_40x40.dds", 40, 40}, FixtureCase{"dds_rgba8_dx10_array3_5x5.dds", 5, 5},
        FixtureCase{"dds_rgba32f_fourcc116_16x16.dds", 0, 0,
                    "This DDS image is damaged or unsupported: unsupported format A32B32G32R32F"}),
    [](const testing::TestParamInfo<FixtureCase>& info) {
      // Drops everything from the first dot, so two files that differ only after it would get the
      // same test name.
      std::string name = info.param.file.substr(0, info.param.file.find('.'));
      for (char& ch : name) {
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char can hold.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace kyr_io
