// Damaged and hostile files for every reader: each fails with its reader's
// message, never crashes and never allocates for a size it does not accept.
// Run under the sanitizer build too.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "codecs.hpp"
#include "io_test_support.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"

namespace kyr_io {
namespace {

using HostileBytes = std::vector<std::uint8_t>;

using test::png_chunk;
using test::put_be32;
using test::put_le16;
using test::put_le32;

// Headers that declare pictures far beyond the decode limit.
HostileBytes huge_png() {
  // Colour type 6 at depth 8 is RGBA. At 4 bytes a pixel the declared picture takes 40,000,000,000
  // bytes, 37.3 GiB, and the empty data chunk backs none of it.
  HostileBytes out = test::png_head(100000, 100000, 8, 6);
  png_chunk(out, "IDAT", {});
  return out;
}

// Sizes are stored high byte first, so 0xEA, 0x60 is 60000. The frame's length 17 is 8 bytes plus
// 3 for each of the three components.
HostileBytes huge_jpeg() {
  // SOI, a baseline frame of 60000 × 60000 with three components, a scan header.
  HostileBytes out{0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0xEA, 0x60, 0xEA, 0x60, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1};
  out.insert(out.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0});
  out.resize(out.size() + 32, 0);
  return out;
}

// The same frame with luma sampled 2×2 and chroma 2×1 and 1×2, which only
// libjpeg itself reads.
HostileBytes huge_jpeg_mixed_sampling() {
  HostileBytes out = huge_jpeg();
  // Offsets 13, 16 and 19 are the sampling bytes of the three components: the high four bits are
  // the horizontal factor, the low four the vertical one. A change to the bytes of huge_jpeg can
  // move these offsets.
  out[13] = 0x22;
  out[16] = 0x21;
  out[19] = 0x12;
  return out;
}

// The file ends where its pixel rows would start: 54 is the 14-byte file header plus the 40-byte
// picture header, used both as file size and as offset of the rows. The six zeros at the end fill
// the rest of the 40 bytes.
HostileBytes huge_bmp() {
  HostileBytes out{'B', 'M'};
  put_le32(out, 54);
  put_le32(out, 0);
  put_le32(out, 54);
  put_le32(out, 40);
  put_le32(out, 100000);
  put_le32(out, 100000);
  put_le16(out, 1);
  put_le16(out, 32);
  for (int i = 0; i < 6; ++i) put_le32(out, 0);
  return out;
}

// Eighteen header bytes, then a single 4-byte pixel. The size fields have 16 bits, so 65535 is the
// largest side the format can declare.
HostileBytes huge_tga() {
  HostileBytes out{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put_le16(out, 65535);
  put_le16(out, 65535);
  out.insert(out.end(), {32, 8, 1, 2, 3, 4});
  return out;
}

HostileBytes huge_pnm() {
  const std::string text = "P6\n100000 100000\n255\n";
  HostileBytes out(text.begin(), text.end());
  out.resize(out.size() + 64, 7);
  return out;
}

HostileBytes huge_pam() {
  const std::string text = "P7\nWIDTH 90000\nHEIGHT 90000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  return HostileBytes(text.begin(), text.end());
}

// The 14-byte header is followed at once by the 8-byte end marker, with no chunk between them: 22
// bytes in all.
HostileBytes huge_qoi() {
  HostileBytes out{'q', 'o', 'i', 'f'};
  put_be32(out, 100000);
  put_be32(out, 100000);
  out.insert(out.end(), {4, 0});
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return out;
}

// There is no frame before the trailer, so the screen size is the one size a reader can refuse.
HostileBytes huge_gif() {
  HostileBytes out{'G', 'I', 'F', '8', '9', 'a'};
  put_le16(out, 65535);
  put_le16(out, 65535);
  out.insert(out.end(), {0, 0, 0, ';'});
  return out;
}

HostileBytes huge_webp() {
  // A lossless bitstream header of 16384 × 16384.
  HostileBytes out{'R', 'I', 'F', 'F'};
  put_le32(out, 4 + 8 + 6);
  out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  put_le32(out, 6);
  // Width and height are stored less one in 14 bits each, so 16383 declares 16384, the largest the
  // format holds.
  const std::uint32_t bits = (16383u) | (16383u << 14);
  out.push_back(0x2f);
  put_le32(out, bits);
  out.push_back(0);
  return out;
}

HostileBytes huge_ico() {
  HostileBytes dib;
  put_le32(dib, 40);
  put_le32(dib, 100000);
  // An icon's bitmap header counts the height twice, for the colours and for the mask: 200000
  // declares 100000 rows.
  put_le32(dib, 200000);
  put_le16(dib, 1);
  put_le16(dib, 32);
  for (int i = 0; i < 6; ++i) put_le32(dib, 0);
  // The zero width and height bytes in the directory entry mean 256, so the huge size stands in
  // the bitmap header alone. The data offset 22 is 6 bytes of file header plus one 16-byte entry.
  HostileBytes out{0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
  put_le32(out, static_cast<std::uint32_t>(dib.size()));
  put_le32(out, 22);
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

HostileBytes huge_tiff() {
  HostileBytes out{'I', 'I', 42, 0};
  put_le32(out, 8);
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  // Tags stand in rising order, as the format asks. One 8-bit sample a pixel would be
  // 10,000,000,000 bytes, yet the refusal expected further down speaks of 37.3 GiB: the limit is
  // applied to the opened picture at 4 bytes a pixel.
  const std::vector<Entry> entries{{256, 4, 1, 100000}, {257, 4, 1, 100000}, {258, 3, 1, 8},
                                   {259, 3, 1, 1},      {262, 3, 1, 1},      {273, 4, 1, 8},
                                   {277, 3, 1, 1},      {278, 4, 1, 100000}, {279, 4, 1, 1}};
  put_le16(out, static_cast<std::uint16_t>(entries.size()));
  for (const Entry& e : entries) {
    put_le16(out, e.tag);
    put_le16(out, e.type);
    put_le32(out, e.count);
    put_le32(out, e.value);
  }
  put_le32(out, 0);
  return out;
}

// A real file of the format, made by ImageMagick.
struct HostileCase {
  std::string name;
  ImageFormat format;
  std::string extension;
  std::vector<std::string> convert_args;  // how ImageMagick writes it from src.pam
  std::string prefix;                     // ImageMagick's format prefix of the output
  HostileBytes (*huge)();                        // a header far beyond the limit, when one is easy to make
  std::string decoder;                    // the prefix of the format's decode errors
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileInput : public testing::TestWithParam<HostileCase> {};

// "This PNG image is too large to open: " for the decoder "Format error decoding PNG".
std::string too_large_start(const HostileCase& c) {
  // Takes the word after the last space, which suits one-word format names. JPEG XL has two, and
  // its tests compare their text themselves.
  return "This " + c.decoder.substr(c.decoder.rfind(' ') + 1) + " image is too large to open: ";
}

// Both starts are accepted since damaged bytes can happen to declare a huge size. A failed ASSERT
// leaves just this helper, and the calling test goes on.
void expect_failure(const HostileBytes& bytes, const HostileCase& c, const std::string& what) {
  auto result = decode_image(bytes, c.format);
  ASSERT_FALSE(result) << c.name << ": " << what << " opened";
  const std::string message = result.error().message();
  EXPECT_TRUE(message.starts_with(c.decoder) || message.starts_with(too_large_start(c)))
      << c.name << ": " << what << ": " << message;
}

// Refused with the format, the picture's size and the limit.
void expect_too_large(const HostileBytes& bytes, const HostileCase& c) {
  // Checks the parts around the size, not the size itself; the table in
  // RefusalsNameTheFormatAndWhatIsWrong compares whole texts.
  auto huge = decode_image(bytes, c.format);
  ASSERT_FALSE(huge) << c.name << ": a huge picture opened";
  const std::string message = huge.error().message();
  EXPECT_TRUE(message.starts_with(too_large_start(c))) << message;
  EXPECT_NE(message.find(" pixels need "), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with(", and the limit for a picture is 512 MiB")) << message;
}

TEST_P(HostileInput, FailsWithTheReadersMessage) {
  const HostileCase& c = GetParam();
  // These checks come first as they need no outside tool, so they still run where the test is
  // skipped further down.
  expect_failure({}, c, "an empty file");
  expect_failure(HostileBytes(40, 0xFF), c, "junk");

  if (c.huge) expect_too_large(c.huge(), c);

  if (!test::find_tool("convert")) GTEST_SKIP() << "convert is not installed: real files are not tried";
  test::ScratchDir dir;
  test::write_source_pam(dir / "src.pam", 48, 40, true);
  const auto file = dir / ("x." + c.extension);
  std::vector<std::string> args{(dir / "src.pam").string()};
  args.insert(args.end(), c.convert_args.begin(), c.convert_args.end());
  args.push_back(c.prefix + file.string());
  ASSERT_TRUE(test::run_ok("convert", args));
  const HostileBytes good = test::read_file(file);
  // Without an intact file that opens, the refusals below would prove nothing about the damage.
  ASSERT_TRUE(decode_image(good, c.format)) << c.name << ": the intact file does not open";

  // Cut short inside the header and inside the picture data: refused, or
  // opened with what came, saying that the rest is missing.
  for (const std::size_t size : {std::size_t{8}, std::size_t{20}, good.size() / 3, good.size() / 2}) {
    // Small files can be shorter than a fixed cut; a cut that removes nothing is left out.
    if (size >= good.size()) continue;
    const HostileBytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    const std::string what = "a file cut to " + std::to_string(size) + " bytes";
    if (auto opened = decode_image(cut, c.format)) {
      EXPECT_EQ(opened->warnings, std::vector<std::string>{std::string(cut_short_warning)}) << c.name << ": " << what;
      // Cuts to 20 bytes or less must be refused; a picture may come out of longer ones.
      EXPECT_GT(size, 20u) << c.name << ": " << what;
      continue;
    }
    expect_failure(cut, c, what);
  }
  // The signature and then garbage.
  HostileBytes bogus(good.begin(), good.begin() + 4);
  bogus.resize(good.size(), 0xA5);
  expect_failure(bogus, c, "a bogus header");

  // Random damage must never crash; whether it opens is the decoder's call.
  std::mt19937 random(1234);
  for (int round = 0; round < 60; ++round) {
    // A fresh copy each round keeps the damage to at most four bytes. The fixed seed repeats the
    // random numbers from run to run, which helps to reproduce a crash.
    HostileBytes damaged = good;
    for (int flips = 0; flips < 4; ++flips) damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
    (void)decode_image(damaged, c.format);
  }
}

// Several rows share a format but differ in how ImageMagick writes it, such as progressive JPEG,
// run-length BMP or 16-bit PPM. The final lambda names each test after its case, so names must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Readers, HostileInput,
    testing::Values(
        HostileCase{"png", ImageFormat::Png, "png", {}, "PNG32:", huge_png, "Format error decoding PNG"},
        HostileCase{"jpeg", ImageFormat::Jpeg, "jpg", {"-quality", "80"}, "", huge_jpeg, "Format error decoding JPEG"},
        HostileCase{"jpeg_progressive",
                    ImageFormat::Jpeg,
                    "jpg",
                    {"-interlace", "JPEG"},
                    "",
                    huge_jpeg,
                    "Format error decoding JPEG"},
        HostileCase{"jpeg_mixed_sampling",
                    ImageFormat::Jpeg,
                    "jpg",
                    {"-sampling-factor", "2x2,2x1,1x2"},
                    "",
                    huge_jpeg_mixed_sampling,
                    "Format error decoding JPEG"},
        HostileCase{"gif", ImageFormat::Gif, "gif", {}, "", huge_gif, "Format error decoding GIF"},
        HostileCase{
            "tiff", ImageFormat::Tiff, "tif", {"-compress", "lzw"}, "", huge_tiff, "Format error decoding TIFF"},
        HostileCase{"webp",
                    ImageFormat::WebP,
                    "webp",
                    {"-define", "webp:lossless=true"},
                    "",
                    huge_webp,
                    "Format error decoding WebP"},
        HostileCase{"bmp", ImageFormat::Bmp, "bmp", {}, "", huge_bmp, "Format error decoding BMP"},
        HostileCase{"bmp_rle",
                    ImageFormat::Bmp,
                    "bmp",
                    {"-colors", "100", "-type", "palette", "-compress", "RLE"},
                    "BMP3:",
                    huge_bmp,
                    "Format error decoding BMP"},
        HostileCase{"tga", ImageFormat::Tga, "tga", {"-compress", "RLE"}, "", huge_tga, "Format error decoding TGA"},
        HostileCase{"ico", ImageFormat::Ico, "ico", {}, "", huge_ico, "Format error decoding ICO"},
        HostileCase{"pam", ImageFormat::Netpbm, "pam", {}, "", huge_pam, "Format error decoding PNM"},
        HostileCase{"ppm16", ImageFormat::Netpbm, "ppm", {"-depth", "16"}, "", huge_pnm, "Format error decoding PNM"},
        HostileCase{
            "ppm_plain", ImageFormat::Netpbm, "ppm", {"-compress", "none"}, "", huge_pnm, "Format error decoding PNM"},
        HostileCase{"avif", ImageFormat::Avif, "avif", {}, "", nullptr, "Format error decoding AVIF"}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

TEST(HostileInput, QoiAndJpegXlFailWithTheirMessages) {
  HostileCase qoi{"qoi", ImageFormat::Qoi, "qoi", {}, "", huge_qoi, "Format error decoding QOI"};
  expect_failure({}, qoi, "an empty file");
  HostileBytes cut = huge_qoi();
  cut.resize(20);
  expect_failure(cut, qoi, "a cut header");
  expect_too_large(huge_qoi(), qoi);

  // Under the limit, but 354 bytes of ops cannot describe 110 million pixels:
  // refused from the header alone.
  HostileBytes tiny{'q', 'o', 'i', 'f'};
  // 154 × 716,293 is 110,309,122 pixels, or 441,236,488 bytes at 4 each, below the limit of
  // 536,870,912. The size limit lets it pass, so the refusal has to come from comparing the size
  // with the data.
  put_be32(tiny, 154);
  put_be32(tiny, 716'293);
  tiny.insert(tiny.end(), {4, 0});
  // 0xFD is a run of 62 pixels, the most one byte can describe. After the 14-byte header 346 of
  // them follow, enough for 21,452 pixels.
  tiny.resize(360, 0xFD);  // the longest runs
  tiny.insert(tiny.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  ASSERT_EQ(tiny.size(), 368u);
  auto refused = decode_image(tiny, ImageFormat::Qoi);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Format error decoding QOI: the data is too short for the declared size");
  // The same bound still lets a file of nothing but runs through.
  HostileBytes runs{'q', 'o', 'i', 'f'};
  // Four runs of 62 make exactly the 248 pixels declared.
  put_be32(runs, 62 * 4);
  put_be32(runs, 1);
  runs.insert(runs.end(), {4, 0, 0xFD, 0xFD, 0xFD, 0xFD, 0, 0, 0, 0, 0, 0, 0, 1});
  EXPECT_TRUE(decode_image(runs, ImageFormat::Qoi));
  // Chunks that end before the last pixel, though the end marker follows:
  // the picture is not finished with copies of the last pixel.
  HostileBytes short_chunks{'q', 'o', 'i', 'f'};
  // 258 pixels are declared, but the four runs give 248 and the byte 0x00, which repeats a colour
  // from the index, gives one: 249. Five chunks could describe up to 310 pixels, so the length
  // bound passes and the shortfall shows while decoding.
  put_be32(short_chunks, 62 * 4 + 10);
  put_be32(short_chunks, 1);
  short_chunks.insert(short_chunks.end(), {4, 0, 0xFD, 0xFD, 0xFD, 0xFD, 0x00, 0, 0, 0, 0, 0, 0, 0, 1});
  auto ended = decode_image(short_chunks, ImageFormat::Qoi);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message(), "Format error decoding QOI: the data ends before the last pixel");

  auto empty = decode_image({}, ImageFormat::JpegXl);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(),
            "This JPEG XL image is damaged or unsupported: the file ends before its picture does (it may be cut "
            "short)");
  auto junk = decode_image(HostileBytes(64, 0x11), ImageFormat::JpegXl);
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().message().starts_with("This JPEG XL image is damaged or unsupported: "));
}

TEST(HostileInput, AJpegWhoseDataStopsBeforeTheLastRowsOpensWithAWarning) {
  kyr_core::Surface picture(64, 64);
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      picture.pixels_mut()[y * 64 + x] = {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4), 90, 255};
    }
  }
  auto jpeg = encode_image(single_image_document(std::move(picture)), ImageFormat::Jpeg, SaveOptions{});
  ASSERT_TRUE(jpeg);
  auto loaded = decode_image(*jpeg, ImageFormat::Jpeg);
  ASSERT_TRUE(loaded);
  // The intact file opens without a warning, so the one below comes from the cut.
  EXPECT_TRUE(loaded->warnings.empty());
  // Half the entropy-coded data, then the end marker: the file was cut and closed.
  const auto sos = std::ranges::search(*jpeg, std::array<std::uint8_t, 2>{0xFF, 0xDA}).begin() - jpeg->begin();
  // Keeps half of the bytes from the scan marker on: with the marker at 600 in a file of 1000
  // bytes, the cut falls at 800. The headers before it stay whole.
  HostileBytes cut(jpeg->begin(), jpeg->begin() + sos + (static_cast<std::ptrdiff_t>(jpeg->size()) - sos) / 2);
  // The end marker makes the file look finished, so the missing rows must be noticed from the data
  // itself.
  cut.insert(cut.end(), {0xFF, 0xD9});
  auto opened = decode_image(cut, ImageFormat::Jpeg);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->warnings, std::vector<std::string>{"The file is cut short: part of the picture is missing and shows grey"});
  EXPECT_EQ(opened->document.width, 64u);
}

TEST(HostileInput, PlainNetpbmDeclaringMoreSamplesThanBytesIsRefusedAtOnce) {
  // The picture would take 10000 × 5000 × 4 = 200,000,000 bytes, within the limit, but its 150
  // million samples need at least a digit each and three are present. The refusal rests on the
  // lack of data, not on the size.
  const std::string text = "P3\n10000 5000\n255\n1 2 3\n";
  auto result = decode_image(HostileBytes(text.begin(), text.end()), ImageFormat::Netpbm);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Format error decoding PNM: the pixel data is cut short");
  // Plain bitmaps may run their digits together: 4 × 2 pixels in exactly 8 characters must open,
  // so a bound that counted a separator for each sample would be too strict.
  const std::string digits = "P1\n4 2\n01011010";
  EXPECT_TRUE(decode_image(HostileBytes(digits.begin(), digits.end()), ImageFormat::Netpbm));
}

TEST(HostileInput, CutJpegXlFilesFail) {
  KYR_REQUIRE_TOOL("cjxl");
  KYR_REQUIRE_TOOL("convert");
  test::ScratchDir dir;
  test::write_source_pam(dir / "src.pam", 48, 40, true);
  ASSERT_TRUE(test::run_ok("convert", {(dir / "src.pam").string(), "PNG32:" + (dir / "s.png").string()}));
  ASSERT_TRUE(test::run_ok("cjxl", {(dir / "s.png").string(), (dir / "x.jxl").string(), "-d", "1", "--quiet"}));
  const HostileBytes good = test::read_file(dir / "x.jxl");
  ASSERT_TRUE(decode_image(good, ImageFormat::JpegXl));
  auto header = decode_image(HostileBytes(good.begin(), good.begin() + 3), ImageFormat::JpegXl);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().message(),
            "This JPEG XL image is damaged or unsupported: the file ends before its picture does (it may be cut "
            "short)");
  auto half = decode_image(HostileBytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),
                           ImageFormat::JpegXl);
  ASSERT_FALSE(half);
  EXPECT_TRUE(half.error().message().starts_with("This JPEG XL image is damaged or unsupported: "));
  std::mt19937 random(99);
  for (int round = 0; round < 40; ++round) {
    HostileBytes damaged = good;
    for (int flips = 0; flips < 3; ++flips) damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
    (void)decode_image(damaged, ImageFormat::JpegXl);
  }
}

// A TIFF whose first directory claims 65,535 entries in a file of 14 bytes.
HostileBytes tiff_with_a_lying_directory() {
  // Entries take 12 bytes each, so 65,535 of them would need 786,420 bytes after the count, where
  // the file ends.
  HostileBytes out{'I', 'I', 42, 0};
  put_le32(out, 8);
  put_le16(out, 0xFFFF);
  return out;
}

// The widest PNG: libpng would size its row buffers by it before the limit
// is looked at.
HostileBytes widest_png() {
  // 2,147,483,647 pixels of four 16-bit samples make a row of 17,179,869,176 bytes in the file's
  // own depth.
  HostileBytes out = test::png_head(0x7FFF'FFFF, 1, 16, 6);
  png_chunk(out, "IDAT", {});
  return out;
}

// A width past the 31 bits the format allows.
HostileBytes png_width_out_of_range() {
  HostileBytes out = test::png_head(0x8000'0000, 1, 8, 6);
  png_chunk(out, "IDAT", {});
  return out;
}

HostileBytes png_header_checksum_wrong() {
  HostileBytes out = test::png_head(4, 4, 8, 6);
  // Offset 29 is 8 bytes of signature, 4 of length, 4 of type and 13 of header data. The header's
  // own fields stay valid, so the expected refusal is about the checksum.
  out[29] ^= 1;  // the header chunk's CRC
  png_chunk(out, "IDAT", {});
  return out;
}

// A 2 × 2 frame whose compressed rows stop after their first byte.
HostileBytes gif_cut_in_its_frame() {
  HostileBytes out{'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  // The codes start at 3 bits, read from the low end: 0x44 holds 4, the clear code, then colour 0,
  // then two bits of an unfinished code. One of the four pixels is there, and neither a block end
  // nor a trailer follows.
  out.insert(out.end(), {',', 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 1, 0x44});
  return out;
}

// A box that declares 2 GiB in a file of 144 bytes.
HostileBytes avif_box_past_the_end() {
  HostileBytes out;
  put_be32(out, 20);
  out.insert(out.end(), {'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0, 'm', 'i', 'f', '1'});
  // The box starts at offset 20 and so has 124 bytes left in the file, against the 2,147,483,632
  // it claims.
  put_be32(out, 0x7FFF'FFF0);
  out.insert(out.end(), {'m', 'e', 't', 'a', 0, 0, 0, 0});
  out.resize(144, 0);
  return out;
}

// Each refusal names the format and says in the editor's words what is
// wrong: too large, with the size and the limit, or damaged, never in the
// words of the library that found it.
TEST(HostileInput, RefusalsNameTheFormatAndWhatIsWrong) {
  const std::string limit = ", and the limit for a picture is 512 MiB";
  struct Refusal {
    const char* name;
    ImageFormat format;
    HostileBytes (*bytes)();
    std::string message;
  };
  // Whole messages are compared, so a change of wording has to be made here too. Sizes are width ×
  // height × 4 in rounded units: 16384 × 16384 × 4 is 1 GiB, and 65535 × 65535 × 4, slightly less
  // than 16 GiB, shows as 16.
  const Refusal refusals[] = {
      {"webp", ImageFormat::WebP, huge_webp,
       "This WebP image is too large to open: 16384 × 16384 pixels need 1 GiB" + limit},
      {"gif", ImageFormat::Gif, huge_gif, "This GIF image is too large to open: 65535 × 65535 pixels need 16 GiB" + limit},
      {"bmp", ImageFormat::Bmp, huge_bmp,
       "This BMP image is too large to open: 100000 × 100000 pixels need 37.3 GiB" + limit},
      {"tga", ImageFormat::Tga, huge_tga, "This TGA image is too large to open: 65535 × 65535 pixels need 16 GiB" + limit},
      {"qoi", ImageFormat::Qoi, huge_qoi,
       "This QOI image is too large to open: 100000 × 100000 pixels need 37.3 GiB" + limit},
      {"pam", ImageFormat::Netpbm, huge_pam,
       "This PNM image is too large to open: 90000 × 90000 pixels need 30.2 GiB" + limit},
      {"tiff", ImageFormat::Tiff, huge_tiff,
       "This TIFF image is too large to open: 100000 × 100000 pixels need 37.3 GiB" + limit},
      {"tiff_directory", ImageFormat::Tiff, tiff_with_a_lying_directory,
       "Format error decoding TIFF: its first directory is damaged"},
      {"png_widest", ImageFormat::Png, widest_png,
       "This PNG image is too large to open: 2147483647 × 1 pixels need 8 GiB" + limit},
      {"png_width_out_of_range", ImageFormat::Png, png_width_out_of_range,
       "Format error decoding PNG: the file is damaged: its header is invalid"},
      {"png_header_checksum", ImageFormat::Png, png_header_checksum_wrong,
       "Format error decoding PNG: the file is damaged: a checksum does not match"},
      {"gif_cut_in_its_frame", ImageFormat::Gif, gif_cut_in_its_frame,
       "Format error decoding GIF: the file ends before its picture does (it may be cut short)"},
      {"avif_box_past_the_end", ImageFormat::Avif, avif_box_past_the_end,
       "Format error decoding AVIF: the file ends before its picture does (it may be cut short)"},
  };
  for (const Refusal& r : refusals) {
    const auto opened = decode_image(r.bytes(), r.format);
    // An input that opens ends the whole test here, since there is no message to read; a wrong
    // text lets the later rows run.
    ASSERT_FALSE(opened) << r.name;
    EXPECT_EQ(opened.error().message(), r.message) << r.name;
  }
}

}  // namespace
}  // namespace kyr_io
