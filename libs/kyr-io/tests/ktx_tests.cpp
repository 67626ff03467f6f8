// The KTX 1.1 and KTX2 readers: hand-built files for the formats, the row
// padding, the byte order and the container's refusals, and the real files of
// the shared fixtures, whose KTX2 and DDS twins must decode alike.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs.hpp"
#include "io_test_support.hpp"
#include "ktx2.hpp"
#include "kyr_io/open.hpp"

namespace kyr_io {
namespace {

using kyr_core::ColorBgra;
using ByteVector = std::vector<std::uint8_t>;
using test::zstd;

// Overwrites four bytes that must already exist, since nothing here grows the vector. The value
// 0x04030201 is stored as 01 02 03 04, or as 04 03 02 01 when big_endian is set, because the shift
// then runs from 24 down to 0.
void put32(ByteVector& out, std::size_t at, std::uint32_t v, bool big_endian = false) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * (big_endian ? 3 - i : i)));
}
// Stores the low word first, so the eight bytes are little-endian. There is no big-endian form
// because only the KTX2 builder uses it.
void put64(ByteVector& out, std::size_t at, std::uint64_t v) {
  put32(out, at, static_cast<std::uint32_t>(v));
  put32(out, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// Returns a reference into the document, so the document has to outlive its use. A document
// without layers, or whose first layer is not a raster, makes at() or std::get throw, which fails
// the test.
const kyr_core::Surface& pixels(const kyr_doc::Document& doc) {
  return std::get<kyr_doc::Layer::Raster>(doc.layers.at(0).content).pixels;
}

// ---------------------------------------------------------------------------
// KTX 1.1

struct Ktx1 {
  // The defaults describe a 1x1 picture with one byte per channel in the order red, green, blue,
  // alpha. Each test overrides just the fields it is about.
  std::uint32_t gl_type = 5121, gl_format = 0x1908, internal_format = 0x8058, base_internal_format = 0x1908;
  std::uint32_t width = 1, height = 1;
  // Written to the header, and also the length of the zero-filled gap that bytes() leaves between
  // the header and the image size.
  std::uint32_t key_value_bytes = 0;
  bool big_endian = false;
  ByteVector data = {};

  // Lays out a 64-byte header, the key/value gap, the image size word and then the data. The
  // vector is sized up to the image size first, because put32 only overwrites; what is not set
  // stays zero.
  ByteVector bytes() const {
    ByteVector out(64 + key_value_bytes + 4);
    std::memcpy(out.data(), ktx2::ktx1_identifier.data(), 12);
    put32(out, 12, 0x04030201, big_endian);
    // These seven words fill offsets 16 to 40, which puts the width at 36 and the height at 40,
    // where the error cases patch them. The depth, array, face and level counts at 44 to 56 stay
    // zero.
    const std::uint32_t fields[] = {gl_type, 1, gl_format, internal_format, base_internal_format, width, height};
    for (int i = 0; i < 7; ++i) put32(out, 16 + 4 * i, fields[i], big_endian);
    put32(out, 60, key_value_bytes, big_endian);
    // The image size follows the key/value data, so it sits at 64 only when key_value_bytes is 0.
    // It always states the true data size; a wrong one has to be patched in afterwards.
    put32(out, 64 + key_value_bytes, static_cast<std::uint32_t>(data.size()), big_endian);
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
};

// Both files carry identical pixel bytes and differ only in how the header words are stored.
// Channels of one byte have no byte order, so a reader that swapped the data along with the header
// would fail on the second file.
TEST(Ktx1Reader, ByteOrderOnlyAffectsTheHeader) {
  Ktx1 little{.data = {10, 20, 30, 40}};
  Ktx1 big = little;
  big.big_endian = true;
  for (const Ktx1& file : {little, big}) {
    auto doc = read_ktx(file.bytes());
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(pixels(*doc).at(0, 0), (ColorBgra{30, 20, 10, 40}));
  }
}

TEST(Ktx1Reader, DropsRowPaddingOfUncompressedRows) {
  // RGB8 of width 3: 9 bytes of pixels in rows of 12.
  Ktx1 padded{.gl_format = 0x1907, .internal_format = 0x8051, .width = 3, .height = 2};
  // Row 0 holds 0 to 8 and row 1 holds 16 to 24, each followed by three 0xEE bytes. A reader that
  // took rows of 9 bytes would find 0xEE at the start of row 1.
  for (int y = 0; y < 2; ++y) {
    for (int i = 0; i < 9; ++i) padded.data.push_back(static_cast<std::uint8_t>(y * 16 + i));
    padded.data.insert(padded.data.end(), 3, 0xEE);
  }
  auto doc = read_ktx(padded.bytes());
  ASSERT_TRUE(doc) << doc.error().message();
  // The first pixel of row 1 is stored as 16, 17, 18 in red, green, blue order, hence 18, 17, 16
  // here. Alpha is 255 because the file has none.
  EXPECT_EQ(pixels(*doc).at(0, 1), (ColorBgra{18, 17, 16, 255}));
  EXPECT_EQ(pixels(*doc).at(2, 1), (ColorBgra{24, 23, 22, 255}));
  // Width 4 (12 bytes) has no padding.
  Ktx1 whole{.gl_format = 0x1907, .internal_format = 0x8051, .width = 4, .height = 2};
  for (int i = 0; i < 24; ++i) whole.data.push_back(static_cast<std::uint8_t>(i));
  doc = read_ktx(whole.bytes());
  ASSERT_TRUE(doc);
  // Row 1 starts at byte 12, so its first pixel is 12, 13, 14. Padding added where the row is
  // already a multiple of four would shift this.
  EXPECT_EQ(pixels(*doc).at(0, 1), (ColorBgra{14, 13, 12, 255}));
}

TEST(Ktx1Reader, FormatChoiceFollowsTheGlFields) {
  // A height of 0 marks a one-dimensional texture, which opens as a single row: 8 pixels of 4
  // bytes are the 32 bytes given. A width of 0 is an error instead, as the ZeroWidth case checks.
  Ktx1 one_d{.width = 8, .height = 0, .data = ByteVector(32, 7)};
  auto doc = read_ktx(one_d.bytes());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->width, 8u);
  EXPECT_EQ(doc->height, 1u);

  // This file and the next share their internal format and data, so only gl_format can decide the
  // channel order: here the bytes are taken as blue, green, red, alpha, and there as red, green,
  // blue, alpha.
  Ktx1 srgb_bgra{.gl_format = 0x80E1, .internal_format = 0x8C43, .data = {1, 2, 3, 4}};
  EXPECT_EQ(pixels(*read_ktx(srgb_bgra.bytes())).at(0, 0), (ColorBgra{1, 2, 3, 4}));
  Ktx1 srgb_rgba{.gl_format = 0x1908, .internal_format = 0x8C43, .data = {1, 2, 3, 4}};
  EXPECT_EQ(pixels(*read_ktx(srgb_rgba.bytes())).at(0, 0), (ColorBgra{3, 2, 1, 4}));
  // Compressed formats are taken whatever glType says.
  Ktx1 dxt1{.gl_type = 0x1406, .internal_format = 0x83F1, .width = 4, .height = 4, .data = ByteVector(8)};
  EXPECT_TRUE(read_ktx(dxt1.bytes()));
}

struct ErrorCase {
  // Becomes the last part of the test's name, so it must be unique in its list and hold only
  // letters, digits or underscores, as GoogleTest demands.
  std::string name;
  ByteVector file;
  // The whole message for KTX 1.1, but only its required beginning for KTX2.
  std::string message;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ErrorCase. Without it a failure would print the file's bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Takes the vector by value, so the caller's file stays whole and can serve the next case.
ByteVector cut(ByteVector v, std::size_t size) {
  v.resize(size);
  return v;
}
// Replaces one little-endian word in a copy, so it suits only files built little-endian, and the
// four bytes at the offset must exist. Calls nest to patch several fields.
ByteVector patched(ByteVector v, std::size_t at, std::uint32_t word) {
  put32(v, at, word);
  return v;
}

std::vector<ErrorCase> ktx1_errors() {
  const std::string prefix = "This KTX texture is damaged or unsupported: ";
  // The valid file that the patched cases start from: 64 header bytes, the size word at 64 and 16
  // bytes of pixels, 84 in all. Each case breaks one thing, so its message shows which check
  // refused it.
  const ByteVector good = Ktx1{.width = 2, .height = 2, .data = ByteVector(16)}.bytes();
  Ktx1 big_float{.gl_type = 0x1406, .internal_format = 0x8814, .big_endian = true};
  Ktx1 big_packed{
      .gl_type = 0x8033, .internal_format = 0x8DBB, .width = 4, .height = 4, .big_endian = true, .data = ByteVector(8)};
  // Several values sit on a limit or would wrap. A cut at 66 splits the size word. Key/value bytes
  // of 0xFFFFFFF0 plus 64 would be 48 in 32 bits, back inside the file. A 5x5 picture needs 2x2
  // blocks of 16 bytes, 64 in all, and gets 63. The largest width and height give 2^60 blocks,
  // whose 2^64 bytes would wrap to 0 in 64 bits and seem to fit.
  return {
      {"Short", cut(good, 63), prefix + "not a KTX 1.1 file"},
      {"Identifier", patched(good, 4, 0x3232), prefix + "not a KTX 1.1 file"},
      {"Endianness", patched(good, 12, 0x01020305), prefix + "bad endianness marker"},
      {"FloatType", Ktx1{.gl_type = 0x1406, .internal_format = 0x881A}.bytes(),
       prefix + "unsupported internal format 0x881a"},
      {"Luminance", Ktx1{.gl_format = 0x1909, .internal_format = 0x1909, .base_internal_format = 0x1909}.bytes(),
       prefix + "unsupported internal format 0x1909"},
      {"ShortHexPadded", Ktx1{.gl_type = 0x1406, .internal_format = 0x12}.bytes(),
       prefix + "unsupported internal format 0x0012"},
      {"BigEndianFloat", big_float.bytes(), prefix + "unsupported internal format 0x8814"},
      {"ZeroWidth", patched(good, 36, 0), prefix + "zero width"},
      {"NoImageSize", cut(good, 66), prefix + "no image data"},
      {"KeyValuesPastTheEnd", patched(good, 60, 0xFFFFFFF0), prefix + "no image data"},
      {"ImageSizePastTheEnd", cut(good, good.size() - 1), prefix + "pixel data too short"},
      {"HugeImageSize", patched(good, 64, 0xFFFFFFFF), prefix + "pixel data too short"},
      {"PixelsShortOfTheSize", patched(patched(good, 64, 15), 36, 2), prefix + "pixel data too short"},
      {"BigEndianPacked", big_packed.bytes(), prefix + "big-endian packed data"},
      {"BlocksShort", Ktx1{.internal_format = 0x8E8C, .width = 5, .height = 5, .data = ByteVector(63)}.bytes(),
       prefix + "compressed data too short"},
      {"DeclaredFarBeyondTheFile",
       Ktx1{.internal_format = 0x8E8C, .width = 0xFFFFFFFF, .height = 0xFFFFFFFF, .data = ByteVector(16)}.bytes(),
       prefix + "compressed data too short"},
  };
}

class Ktx1Errors : public testing::TestWithParam<ErrorCase> {};
// The assertion stops the test when the file opens, because there is then no error to read. The
// message must match to the last character.
TEST_P(Ktx1Errors, AreRefusedWithTheirMessage) {
  auto doc = read_ktx(GetParam().file);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), GetParam().message);
}
// Names the tests after their cases; by default GoogleTest would only number them.
INSTANTIATE_TEST_SUITE_P(Hostile, Ktx1Errors, testing::ValuesIn(ktx1_errors()),
                         [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// KTX2

struct Ktx2 {
  // The defaults make a 1x1 picture of four bytes without supercompression, which matches the
  // single default level.
  std::uint32_t vk_format = 37, width = 1, height = 1, face_count = 1, scheme = 0;
  // Level data, level 0 first; each gets an index entry.
  std::vector<ByteVector> levels = {{1, 2, 3, 4}};
  std::vector<std::uint64_t> uncompressed = {};  // per level; the data size when absent
  ByteVector dfd = {};

  // Writes the header, the level index, the descriptor when there is one, and then the levels. The
  // space for the index is reserved first, since its entries are filled in only as each level's
  // place becomes known.
  ByteVector bytes() const {
    const std::size_t index_end = ktx2::header_size + 24 * levels.size();
    ByteVector out(index_end);
    std::memcpy(out.data(), ktx2::identifier.data(), 12);
    const std::uint32_t fields[] = {
        vk_format, 1, width, height, 0, 0, face_count, static_cast<std::uint32_t>(levels.size()), scheme};
    // The nine words fill offsets 12 to 44, among them the width at 20, the face count at 36 and
    // the level count at 40. The key/value and global data fields from 56 on stay zero, meaning
    // neither is present.
    for (int i = 0; i < 9; ++i) put32(out, 12 + 4 * i, fields[i]);
    // The descriptor directly follows the index; offset and length are both 0 when there is none.
    put32(out, 48, dfd.empty() ? 0 : static_cast<std::uint32_t>(index_end));
    put32(out, 52, static_cast<std::uint32_t>(dfd.size()));
    out.insert(out.end(), dfd.begin(), dfd.end());
    // Stores the smallest level first, as KTX2 files do, while the index keeps level 0 first.
    // Levels of 64, 16 and 4 bytes with no descriptor have an index ending at 152, so level 2
    // lands at 152, level 1 at 156 and level 0 at 172. Testing before decrementing keeps the
    // unsigned counter from wrapping.
    for (std::size_t i = levels.size(); i-- > 0;) {
      const std::size_t at = ktx2::header_size + 24 * i;
      // The offset is the current end of the file, so it must be taken before the level is
      // appended below.
      put64(out, at, out.size());
      put64(out, at + 8, levels[i].size());
      put64(out, at + 16, i < uncompressed.size() ? uncompressed[i] : levels[i].size());
      out.insert(out.end(), levels[i].begin(), levels[i].end());
    }
    return out;
  }
};

// A basic descriptor block with one sample whose bit-length byte is given.
ByteVector descriptor(std::uint8_t bit_length, std::uint16_t block_size = 40) {
  // A 4-byte total size, then a block of 40 bytes: a 24-byte header and one 16-byte sample. The
  // vector keeps that size whatever block_size claims, which lets a case declare a block too short
  // or running past the end.
  ByteVector d(4 + 40);
  put32(d, 0, static_cast<std::uint32_t>(d.size()));
  d[4 + 6] = static_cast<std::uint8_t>(block_size);
  d[4 + 7] = static_cast<std::uint8_t>(block_size >> 8);
  // The format stores the bit length less one, so 7 means 8 bits.
  d[4 + 24 + 2] = bit_length;
  return d;
}

// The first file has two channels, read as red and green, with blue filled in as 0 and alpha as
// 255. The second has three levels, each filled with its own value, so a pixel of 9 can only come
// from level 0, though that level lies last in the file.
TEST(Ktx2Reader, ConvertsTheTopLevelOnly) {
  Ktx2 rg{.vk_format = 16, .levels = {{0x80, 0x40}}};
  auto doc = read_ktx2(rg.bytes());
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(pixels(*doc).at(0, 0), (ColorBgra{0, 0x40, 0x80, 255}));

  Ktx2 chain{.width = 4,
             .height = 4,
             .levels = {ByteVector(64, 9), ByteVector(16, 8), ByteVector(4, 7)},
             .dfd = descriptor(7)};
  doc = read_ktx2(chain.bytes());
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(pixels(*doc).at(3, 3), (ColorBgra{9, 9, 9, 9}));
}

TEST(Ktx2Reader, Bc1WithoutAlphaIsOpaque) {
  // c0 = c1 selects three colours; index 3 is the transparent one.
  const ByteVector block = {0x00, 0xF8, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF};
  auto rgb = read_ktx2(Ktx2{.vk_format = 131, .width = 4, .height = 4, .levels = {block}}.bytes());
  auto rgba = read_ktx2(Ktx2{.vk_format = 133, .width = 4, .height = 4, .levels = {block}}.bytes());
  // Both files hold the same block, in which every pixel has index 3, and differ only in
  // vk_format. Both decode to black, so the alpha alone tells them apart.
  ASSERT_TRUE(rgb && rgba);
  EXPECT_EQ(pixels(*rgb).at(1, 1), (ColorBgra{0, 0, 0, 255}));
  EXPECT_EQ(pixels(*rgba).at(1, 1), (ColorBgra{0, 0, 0, 0}));
}

TEST(Ktx2Reader, ZstdLevelsDecompressToTheSamePixels) {
  ByteVector raw(4 * 4 * 4);
  // Multiplying by 7 gives 64 different byte values, so a lost or shifted byte cannot go
  // unnoticed.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7);
  auto plain = read_ktx2(Ktx2{.width = 4, .height = 4, .levels = {raw}}.bytes());
  auto packed =
      read_ktx2(Ktx2{.width = 4, .height = 4, .scheme = 2, .levels = {zstd(raw)}, .uncompressed = {64}}.bytes());
  ASSERT_TRUE(plain && packed) << packed.error().message();
  EXPECT_EQ(pixels(*plain), pixels(*packed));
  // A declared length far beyond the image costs no more than the image.
  auto huge = read_ktx2(
      Ktx2{.width = 4, .height = 4, .scheme = 2, .levels = {zstd(raw)}, .uncompressed = {~std::uint64_t{0}}}.bytes());
  // The frame still holds the 64 bytes the picture needs, so declaring too much is accepted.
  // Declaring too little is refused, as ZstdLongerThanDeclared checks.
  ASSERT_TRUE(huge) << huge.error().message();
}

std::vector<ErrorCase> ktx2_errors() {
  const std::string prefix = "This KTX2 texture is damaged or unsupported: ";
  // The valid file for the patched cases: an 80-byte header, one 24-byte index entry, the 44-byte
  // descriptor at 104 and 16 bytes of pixels at 148.
  const ByteVector good = Ktx2{.width = 2, .height = 2, .levels = {ByteVector(16)}, .dfd = descriptor(7)}.bytes();
  ByteVector raw(16, 1);
  ByteVector corrupt = zstd(raw);
  // XOR with a nonzero value is certain to change the byte, whatever the compressor wrote there.
  corrupt[corrupt.size() / 2] ^= 0xFF;
  corrupt.back() ^= 0x5A;
  // Again some sizes are picked to wrap. Key/values at 8 with length 0xFFFFFFFF would end at 7 in
  // 32 bits. The largest width and height at 4 bytes a pixel would come to 4 in 32 bits, exactly
  // what the default level holds. The descriptor's block size is tried below its own 24-byte
  // header (4) and beyond the descriptor (200). A 1x1 block-compressed picture still needs a whole
  // 16-byte block, so 15 are too few.
  return {
      {"Short", cut(good, 79), prefix + "the file ends before the data its header declares"},
      {"Identifier", patched(good, 4, 0x3131), prefix + "it does not start as a KTX2 file does"},
      {"ZeroWidth", patched(good, 20, 0), prefix + "its width is zero"},
      {"ZeroFaceCount", patched(good, 36, 0), prefix + "it has no faces"},
      {"SampleBitLength", Ktx2{.width = 2, .height = 2, .levels = {ByteVector(16)}, .dfd = descriptor(255)}.bytes(),
       prefix + "its data format descriptor gives a sample an invalid bit length"},
      {"DescriptorBlockTooShort",
       Ktx2{.width = 2, .height = 2, .levels = {ByteVector(16)}, .dfd = descriptor(7, 4)}.bytes(),
       prefix + "the file ends before the data its header declares"},
      {"DescriptorBlockPastItsEnd",
       Ktx2{.width = 2, .height = 2, .levels = {ByteVector(16)}, .dfd = descriptor(7, 200)}.bytes(),
       prefix + "the file ends before the data its header declares"},
      {"DescriptorPastTheEnd", patched(good, 52, 0x10000), prefix + "the file ends before the data its header declares"},
      {"KeyValuesPastTheEnd", patched(patched(good, 56, 8), 60, 0xFFFFFFFF), prefix + "the file ends before the data its header declares"},
      {"GlobalDataPastTheEnd", patched(patched(good, 64, 8), 72, 0x7FFFFFFF), prefix + "the file ends before the data its header declares"},
      {"LevelIndexPastTheEnd", patched(good, 40, 0xFFFFFFFF), prefix + "the file ends before the data its header declares"},
      {"LevelPastTheEnd", patched(good, 80, 0xFFFFFF00), prefix + "the file ends before the data its header declares"},
      {"LastLevelPastTheEnd",
       [] {
         ByteVector f =
             Ktx2{.width = 4, .height = 4, .levels = {ByteVector(64), ByteVector(16), ByteVector(4)}}.bytes();
         // Sets the length in the third index entry, 48 bytes into the index, to 5000 where 4
         // bytes exist. Level 0 is intact, so the refusal shows that the range of a level is
         // checked even when its pixels are not used.
         put32(f, 80 + 48 + 8, 5000);
         return f;
       }(),
       prefix + "the file ends before the data its header declares"},
      {"Undefined", Ktx2{.vk_format = 0}.bytes(), prefix + "Basis Universal (ETC1S/UASTC) textures are not supported"},
      {"BasisLz", Ktx2{.scheme = 1}.bytes(), prefix + "Basis Universal (ETC1S/UASTC) textures are not supported"},
      {"Zlib", Ktx2{.scheme = 3}.bytes(), prefix + "unsupported supercompression 3"},
      {"Bc5Signed", Ktx2{.vk_format = 142, .levels = {ByteVector(16)}}.bytes(),
       prefix + "unsupported pixel format 142"},
      {"Float", Ktx2{.vk_format = 109, .levels = {ByteVector(16)}}.bytes(), prefix + "unsupported pixel format 109"},
      {"PixelsShort", Ktx2{.width = 2, .height = 2, .levels = {ByteVector(15)}}.bytes(),
       prefix + "pixel data too short"},
      {"BlocksShort", Ktx2{.vk_format = 145, .levels = {ByteVector(15)}}.bytes(), prefix + "compressed data too short"},
      {"DeclaredFarBeyondTheFile", Ktx2{.width = 0xFFFFFFFF, .height = 0xFFFFFFFF}.bytes(),
       prefix + "pixel data too short"},
      {"ZstdDamaged", Ktx2{.width = 2, .height = 2, .scheme = 2, .levels = {corrupt}, .uncompressed = {16}}.bytes(),
       prefix + "a level's compressed data "},
      {"ZstdCutShort",
       Ktx2{
           .width = 2, .height = 2, .scheme = 2, .levels = {cut(zstd(raw), zstd(raw).size() - 3)}, .uncompressed = {16}}
           .bytes(),
       prefix + "a level's compressed data "},
      {"ZstdLongerThanDeclared",
       Ktx2{.width = 2, .height = 2, .scheme = 2, .levels = {zstd(ByteVector(64, 1))}, .uncompressed = {16}}.bytes(),
       prefix + "a level holds more data than its header declares"},
      {"ZstdShorterThanTheImage",
       Ktx2{.width = 4, .height = 4, .scheme = 2, .levels = {zstd(raw)}, .uncompressed = {64}}.bytes(),
       prefix + "pixel data too short"},
  };
}

class Ktx2Errors : public testing::TestWithParam<ErrorCase> {};
TEST_P(Ktx2Errors, AreRefusedWithTheirMessage) {
  auto doc = read_ktx2(GetParam().file);
  ASSERT_FALSE(doc);
  // zstd's own texts vary between versions: only their start is fixed.
  EXPECT_EQ(doc.error().message().substr(0, GetParam().message.size()), GetParam().message);
}
INSTANTIATE_TEST_SUITE_P(Hostile, Ktx2Errors, testing::ValuesIn(ktx2_errors()),
                         [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Real files.

struct FixtureCase {
  // Relative to the ktx folder of the fixtures, whereas twin is relative to the fixtures folder
  // itself and so names its own subfolder.
  std::string file;
  std::uint32_t width = 0, height = 0;
  // When set, the file must be refused with exactly this message, and the width, height and twin
  // are not looked at.
  std::string error = {};
  // A file of the same pixels in another container, when there is one.
  std::string twin = {};
};
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

class KtxFixtures : public testing::TestWithParam<FixtureCase> {};

TEST_P(KtxFixtures, OpenAtTheirSizeOrFailAsExpected) {
  const FixtureCase& c = GetParam();
  // Declares variables and may return from the function, so it has to stand directly in the test
  // body, before the first use of the folder.
  KYR_REQUIRE_FIXTURES(fixtures);
  // Goes through the general import rather than read_ktx or read_ktx2, so the real files also test
  // that the right reader is reached.
  auto loaded = import_image_file(fixtures / "ktx" / c.file);
  if (!c.error.empty()) {
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), c.error);
    return;
  }
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->width, c.width);
  EXPECT_EQ(loaded->height, c.height);
  if (!c.twin.empty()) {
    auto twin = import_image_file(fixtures / c.twin);
    ASSERT_TRUE(twin) << twin.error().message();
    // Compares the whole surfaces, so a twin has to agree in every pixel and not merely look
    // alike.
    EXPECT_EQ(pixels(*loaded), pixels(*twin));
  }
}

std::string fixture_name(const testing::TestParamInfo<FixtureCase>& info) {
  // Cuts at the first dot, so two files that differ only in their extension would get the same
  // name, which GoogleTest refuses. A name without a dot is kept whole.
  std::string name = info.param.file.substr(0, info.param.file.find('.'));
  for (char& ch : name) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

const std::string ktx_error = "This KTX texture is damaged or unsupported: ";
const std::string ktx2_error = "This KTX2 texture is damaged or unsupported: ";

// Files with mip levels, array layers or cube faces are expected at the size of a single picture.
// An empty fourth value means no error and is there only to reach the twin after it.
INSTANTIATE_TEST_SUITE_P(
    Shared, KtxFixtures,
    testing::Values(
        FixtureCase{"ktx1_srgb8a8_128x128.ktx", 128, 128},
        FixtureCase{"ktx1_srgb8_64x64_mips7.ktx", 64, 64, {}, "ktx/ktx2_rgb8_srgb_64x64_mips7.ktx2"},
        FixtureCase{"ktx1_luminance8_200x100_orient.ktx", 0, 0, ktx_error + "unsupported internal format 0x8040"},
        FixtureCase{"ktx1_srgb8_128x128_orient_down.ktx", 128, 128},
        FixtureCase{"ktx1_rgba16f_16x16_depth1.ktx", 0, 0, ktx_error + "unsupported internal format 0x881a"},
        FixtureCase{"ktx1_rgb32f_16x16_depth1.ktx", 0, 0, ktx_error + "unsupported internal format 0x8815"},
        FixtureCase{"ktx1_dxt5_256x256_array7.ktx", 256, 256},
        FixtureCase{"ktx2_bc1_rgb_srgb_8x8_zlib.ktx2", 0, 0, ktx2_error + "unsupported supercompression 3"},
        FixtureCase{"ktx2_bc1_rgba_unorm_40x40.ktx2", 40, 40, {}, "dds/dds_bc1_dxt1_legacy_40x40.dds"},
        FixtureCase{"ktx2_bc2_srgb_16x16.ktx2", 16, 16}, FixtureCase{"ktx2_bc3_srgb_40x40.ktx2", 40, 40},
        FixtureCase{"ktx2_bc3_srgb_array4_8x8_mips4.ktx2", 8, 8},
        FixtureCase{"ktx2_bc4_unorm_40x40.ktx2", 40, 40, {}, "dds/dds_bc4_bc4u_legacy_40x40.dds"},
        FixtureCase{"ktx2_bc5_snorm_40x40.ktx2", 0, 0, ktx2_error + "unsupported pixel format 142"},
        FixtureCase{"ktx2_bc6h_ufloat_16x16.ktx2", 16, 16},
        FixtureCase{"ktx2_bc7_srgb_128x128_mips6.ktx2", 128, 128, {}, "dds/dds_bc7_srgb_dx10_128x128_mips8.dds"},
        FixtureCase{"ktx2_bc7_srgb_8x8_zstd.ktx2", 8, 8}, FixtureCase{"ktx2_bc7_srgb_cube_8x8_mips4.ktx2", 8, 8},
        FixtureCase{"ktx2_bc7_unorm_40x40.ktx2", 40, 40, {}, "dds/dds_bc7_unorm_dx10_40x40.dds"},
        FixtureCase{"ktx2_rgb8_srgb_64x64_mips7.ktx2", 64, 64}, FixtureCase{"ktx2_rgba8_srgb_16x16_zstd.ktx2", 16, 16},
        FixtureCase{"ktx2_uastc_1024x1024_mips11_zstd.ktx2", 0, 0,
                    ktx2_error + "Basis Universal (ETC1S/UASTC) textures are not supported"}),
    fixture_name);

}  // namespace
}  // namespace kyr_io
