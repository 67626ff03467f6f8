// The byte layouts, limits and pixel rules of the GIF, TGA, BMP, TIFF, WebP,
// QOI, Netpbm and ICO writers, read back by our own readers where pixels
// matter (the independent programs are in writer_tool_tests.cpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "codecs.hpp"
#include "io_test_support.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"

namespace kyr_io {
namespace {

using kyr_core::ColorBgra;
using kyr_core::Surface;

// Multi-byte fields are put together byte by byte, so the host's own byte order plays no part.
// Nothing checks the range: the caller must know that at + 1 lies within the file. Bytes E8 03
// give 0x03E8, or 1000.
std::uint32_t le16(const FileBytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::uint32_t le32(const FileBytes& b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
// The first byte is widened to 32 unsigned bits before its shift, because a byte of 128 or more
// shifted by 24 as a plain int would land in the sign bit.
std::uint32_t be32(const FileBytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// A writer's failure is recorded here with its message, and the caller gets empty bytes. The check
// is an EXPECT, since an ASSERT cannot be used in a function that returns a value.
FileBytes written(std::expected<FileBytes, ImageFileError> file) {
  EXPECT_TRUE(file) << file.error().message();
  return file ? std::move(*file) : FileBytes{};
}

// Without a format the reader is left to recognise the bytes by itself; the TGA tests pass one, as
// TGA has no signature at its start. Only the first layer is looked at, and it must be a raster
// layer, or std::get throws.
Surface decoded(const FileBytes& bytes, std::optional<ImageFormat> format = std::nullopt) {
  auto document = decode_by_format(bytes, format);
  EXPECT_TRUE(document) << document.error().message();
  if (!document) return {};
  return std::get<kyr_doc::Layer::Raster>(document->layers.at(0).content).pixels;
}

// The reverse of written(): success is the failure here. It then returns an empty string, so the
// caller's comparison with the expected message fails as well.
std::string error_of(std::expected<FileBytes, ImageFileError> file) {
  EXPECT_FALSE(file);
  return file ? std::string() : file.error().message();
}

// ---------------------------------------------------------------- GIF

// The parts of a single-frame GIF as our writer lays them out.
struct GifParts {
  std::vector<ColorBgra> table;  // the local colour table, alpha 255
  // Both numbers stay at -1 when the file has no graphic control extension, which no real byte
  // value can equal.
  int control_flags = -1;
  int transparent = -1;
  // Set by the mere presence of an application extension; its name and loop count are not read.
  bool looping = false;
};

// Walks the file in order: signature, screen descriptor, global table, extensions, image
// descriptor, local table. The compressed pixels are not parsed, only the closing byte after them
// is checked. Layout mistakes are reported as expectations inside this helper, so each test that
// calls it checks the layout too.
GifParts gif_parts(const FileBytes& f) {
  GifParts parts;
  EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF89a");
  // The mask keeps the table-present bit and the three size bits. Size 0 means 2 << 0 = 2 entries,
  // which are the six zero bytes from 13 to 18, so the blocks start at 19.
  EXPECT_EQ(f[10] & 0x87, 0x80);  // a global table of 2 entries
  EXPECT_EQ(f[11], 0);            // background index
  EXPECT_EQ(f[12], 0);            // aspect
  for (std::size_t i = 13; i < 19; ++i) EXPECT_EQ(f[i], 0);
  std::size_t at = 19;
  while (at < f.size() && f[at] == 0x21) {
    // In a graphic control extension byte 2 is the block length, so the flags are at 3, the two
    // delay bytes at 4 and the transparent index at 6.
    if (f[at + 1] == 0xF9) {
      parts.control_flags = f[at + 3];
      EXPECT_EQ(le16(f, at + 4), 0u);  // delay
      parts.transparent = f[at + 6];
    }
    if (f[at + 1] == 0xFF) parts.looping = true;
    // Past the introducer and label come sub-blocks, each led by its length, up to a length of 0.
    // For a graphic control the 4 at offset 2 leads to the 0 at offset 7, and the next block
    // starts at 8. Skipping this way works for extensions of whatever kind.
    at += 2;
    while (f[at] != 0) at += f[at] + 1u;
    ++at;
  }
  EXPECT_EQ(f[at], 0x2C);
  // Left and top are two 16-bit fields, read together as one 32-bit zero. The next two checks make
  // the image cover the whole screen.
  EXPECT_EQ(le32(f, at + 1), 0u);  // at (0, 0)
  EXPECT_EQ(le16(f, at + 5), le16(f, 6));
  EXPECT_EQ(le16(f, at + 7), le16(f, 8));
  const int flags = f[at + 9];
  EXPECT_TRUE(flags & 0x80);
  EXPECT_FALSE(flags & 0x40);  // not interlaced
  // The low three bits hold an exponent: 0 stands for 2 entries, 1 for 4 and 7 for 256.
  const std::size_t entries = std::size_t{2} << (flags & 7);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t e = at + 10 + i * 3;
    // The file stores red, green, blue, while ColorBgra lists blue first, so the three bytes are
    // taken in reverse.
    parts.table.push_back({f[e + 2], f[e + 1], f[e], 255});
  }
  EXPECT_EQ(f.back(), 0x3B);
  return parts;
}

TEST(GifWriter, ExactTableIsSortedWithTransparencyFirst) {
  Surface s(3, 2);
  // Six pixels with four distinct results: the two reds share an entry, and so do the two
  // transparent pixels although their colours differ. Alphas 127 and 128 sit on either side of the
  // threshold.
  s.row_mut(0)[0] = {0, 0, 255, 255};  // red
  s.row_mut(0)[1] = {9, 9, 9, 127};    // below the threshold: transparent
  s.row_mut(0)[2] = {0, 0, 0, 255};    // opaque black
  s.row_mut(1)[0] = {255, 0, 0, 128};  // blue at the threshold: opaque
  s.row_mut(1)[1] = {0, 0, 0, 0};
  s.row_mut(1)[2] = {0, 0, 255, 255};
  const FileBytes file = written(write_gif(s, 128));
  const GifParts parts = gif_parts(file);
  EXPECT_EQ(parts.control_flags, 2 << 2 | 1);  // restore to background, transparent colour
  EXPECT_EQ(parts.transparent, 0);
  EXPECT_FALSE(parts.looping);
  // (0,0,0,0), opaque black, blue, red; padded to a power of two.
  EXPECT_EQ(parts.table, (std::vector<ColorBgra>{{0, 0, 0, 255}, {0, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}}));

  const Surface back = decoded(file);
  EXPECT_EQ(back.at(0, 0), (ColorBgra{0, 0, 255, 255}));
  // Only alpha is compared for the transparent pixels, since their colour is not kept. Blue went
  // in with alpha 128 and comes back with 255.
  EXPECT_EQ(back.at(1, 0).a, 0);
  EXPECT_EQ(back.at(2, 0), (ColorBgra{0, 0, 0, 255}));
  EXPECT_EQ(back.at(0, 1), (ColorBgra{255, 0, 0, 255}));
  EXPECT_EQ(back.at(1, 1).a, 0);

  // Without transparent pixels the flag stays off and index 0 is named.
  const GifParts opaque = gif_parts(written(write_gif(Surface::filled(2, 2, {1, 2, 3, 255}), 128)));
  EXPECT_EQ(opaque.control_flags, 2 << 2);
  EXPECT_EQ(opaque.transparent, 0);
  EXPECT_EQ(opaque.table.size(), 2u);
}

// n distinct opaque colours followed by one transparent pixel.
Surface colours_and_hole(std::uint32_t n) {
  Surface s(n + 1, 1);
  // The blue channel alone tells the colours apart, so n may be at most 256; x = 256 would wrap to
  // 0 and repeat the first colour. The last pixel is left as the Surface constructor made it.
  for (std::uint32_t x = 0; x < n; ++x) s.row_mut(0)[x] = {static_cast<std::uint8_t>(x), 50, 7, 255};
  return s;
}

TEST(GifWriter, QuantisesFromThe257thDistinctValue) {
  // 255 opaque colours and transparency: 256 values, an exact table.
  const Surface exact = colours_and_hole(255);
  const FileBytes exact_file = written(write_gif(exact, 128));
  const GifParts exact_parts = gif_parts(exact_file);
  ASSERT_EQ(exact_parts.table.size(), 256u);
  EXPECT_EQ(exact_parts.transparent, 0);
  // Index 0 belongs to transparency, so the colour with blue i - 1 is found at index i, up to blue
  // 254 at index 255.
  for (std::uint32_t i = 1; i < 256; ++i) EXPECT_EQ(exact_parts.table[i], (ColorBgra{std::uint8_t(i - 1), 50, 7, 255}));
  EXPECT_TRUE(decoded(exact_file) == exact);

  // One more opaque colour: quantised, still 256 entries and a transparent index.
  const FileBytes file = written(write_gif(colours_and_hole(256), 128));
  const GifParts parts = gif_parts(file);
  EXPECT_EQ(parts.table.size(), 256u);
  EXPECT_EQ(parts.control_flags & 1, 1);
  const Surface back = decoded(file);
  // With one entry kept for transparency, 256 opaque colours have at most 255 entries to share, so
  // they cannot all survive. The test therefore asks only that opaque stays opaque.
  for (std::uint32_t x = 0; x < 256; ++x) EXPECT_EQ(back.at(x, 0).a, 255) << x;
  EXPECT_EQ(back.at(256, 0).a, 0);
}

// Dark opaque pixels must not share the transparent index even when
// transparency is too rare for the quantiser's sample to see: dark noise with
// one transparent pixel, a case where letting transparency compete for an
// entry turned hundreds of opaque pixels transparent.
TEST(GifWriter, RareTransparencyLeavesOpaquePixelsOpaque) {
  Surface s(512, 512);
  // The seed is fixed and the unsigned arithmetic wraps at 32 bits, so the noise is the same on
  // each run.
  std::uint32_t r = 3;
  for (ColorBgra& p : s.pixels_mut()) {
    r = r * 1664525u + 1013904223u;
    // Blue and green take five bits each and red four, so the values stay within 0 to 31 and 0 to
    // 15: near the black that stands for transparency.
    p = {static_cast<std::uint8_t>(r >> 27), static_cast<std::uint8_t>(r >> 22 & 31),
         static_cast<std::uint8_t>(r >> 17 & 15), 255};
  }
  // One pixel in 262,144.
  s.row_mut(7)[7] = {};
  const FileBytes file = written(write_gif(s, 128));
  EXPECT_EQ(gif_parts(file).transparent, 0);
  const Surface back = decoded(file);
  for (std::uint32_t y = 0; y < s.height(); ++y) {
    // ASSERT ends the test at the first wrong pixel, which keeps a broken quantiser from printing
    // a message for each of the 262,144.
    for (std::uint32_t x = 0; x < s.width(); ++x) ASSERT_EQ(back.at(x, y).a, s.at(x, y).a) << x << ", " << y;
  }
}

TEST(GifWriter, QuantisesPhotosCloselyAndKeepsTheirTransparency) {
  const Surface photo = test::source_pixels(256, 192, true);
  const Surface back = decoded(written(write_gif(photo, 128)));
  double total = 0;
  std::size_t visible = 0;
  for (std::size_t i = 0; i < photo.pixels().size(); ++i) {
    const ColorBgra a = photo.pixels()[i], b = back.pixels()[i];
    // GIF has no partial alpha, so each pixel must come back on the side of the threshold it
    // started from.
    ASSERT_EQ(b.a, a.a < 128 ? 0 : 255);
    // Transparent pixels have lost their colour, and counting them would distort the mean.
    if (b.a == 0) continue;
    total += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
    ++visible;
  }
  // The mean absolute error per channel, in steps of 1 in 255. Without a visible pixel this is 0 /
  // 0, a NaN, which compares as not less, so the test cannot pass on an empty sum.
  EXPECT_LT(total / (visible * 3.0), 8.0);
}

TEST(GifWriter, SidesUpTo65535) {
  // The screen and image descriptors hold each side in 16 bits, so 65535 is the last that fits.
  // Both sides are tried one step beyond, and the empty picture gets the same message.
  EXPECT_TRUE(write_gif(Surface(65535, 1), 128));
  for (auto [w, h] : {std::pair{65536u, 1u}, std::pair{1u, 65536u}, std::pair{0u, 0u}}) {
    EXPECT_EQ(error_of(write_gif(Surface(w, h), 128)), "The Image's dimensions are either too small or too large");
  }
}

// ---------------------------------------------------------------- TGA

TEST(TgaWriter, OnePixelHeaderAndPackets) {
  const Surface one = Surface::filled(1, 1, {1, 2, 3, 4});
  const FileBytes raw = written(write_tga(one, false));
  // The 18-byte header: type 2 for uncompressed true colour, width and height 1 as little-endian
  // pairs, 32 bits per pixel, and a descriptor with 8 alpha bits and the bit for a top-left
  // origin. The pixel bytes follow in BGRA order with nothing after them.
  const FileBytes header{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 0x28};
  EXPECT_EQ(raw, [&] {
    FileBytes f = header;
    f.insert(f.end(), {1, 2, 3, 4});
    return f;
  }());
  const FileBytes rle = written(write_tga(one, true));
  // 18 header bytes, one packet byte and four pixel bytes. Type 10 is the run-length form of type
  // 2.
  ASSERT_EQ(rle.size(), 23u);
  EXPECT_EQ(rle[2], 10);
  EXPECT_EQ(FileBytes(rle.begin() + 18, rle.end()), (FileBytes{0x80, 1, 2, 3, 4}));
}

TEST(TgaWriter, RunsAndRawStretchesStayWithin128Pixels) {
  const ColorBgra a{1, 1, 1, 1}, b{2, 2, 2, 2}, c{3, 3, 3, 3};
  Surface s(206, 1);
  for (std::uint32_t x = 0; x < 200; ++x) s.row_mut(0)[x] = a;
  // Two different neighbours between runs, so that a raw packet is called for. The pixel at 201
  // differs from the one at 202, which starts the next run.
  for (std::uint32_t x : {200u, 201u}) s.row_mut(0)[x] = x == 200 ? b : c;
  for (std::uint32_t x = 202; x < 205; ++x) s.row_mut(0)[x] = b;
  s.row_mut(0)[205] = c;
  const FileBytes file = written(write_tga(s, true));
  // 128 and 72 of a, raw b c, a run of three b, a lone c as a run of one.
  FileBytes packets;
  for (const FileBytes& packet :
       {FileBytes{0xFF, 1, 1, 1, 1}, FileBytes{0xC7, 1, 1, 1, 1}, FileBytes{0x01, 2, 2, 2, 2, 3, 3, 3, 3},
        FileBytes{0x82, 2, 2, 2, 2}, FileBytes{0x80, 3, 3, 3, 3}}) {
    packets.insert(packets.end(), packet.begin(), packet.end());
  }
  EXPECT_EQ(FileBytes(file.begin() + 18, file.end()), packets);
  EXPECT_TRUE(decoded(file, ImageFormat::Tga) == s);

  // A picture over several packing tasks reads back whole.
  const Surface photo = test::source_pixels(71, 600, true);
  EXPECT_TRUE(decoded(written(write_tga(photo, true)), ImageFormat::Tga) == photo);
  EXPECT_TRUE(decoded(written(write_tga(photo, false)), ImageFormat::Tga) == photo);
}

TEST(TgaWriter, RefusesSidesOf0AndAbove65535) {
  // "0x5" is width 0 by height 5, not a hexadecimal number. A zero side is reported with both
  // sides, a side that is too long by its own name.
  EXPECT_EQ(error_of(write_tga(Surface(0, 5), true)), "Format error encoding TGA:\nInvalid TGA size: 0x5");
  EXPECT_EQ(error_of(write_tga(Surface(65536, 1), false)), "Format error encoding TGA:\nInvalid TGA width: 65536");
  EXPECT_EQ(error_of(write_tga(Surface(1, 65536), true)), "Format error encoding TGA:\nInvalid TGA height: 65536");
  EXPECT_TRUE(write_tga(Surface(65535, 1), true));
}

// ---------------------------------------------------------------- BMP

TEST(BmpWriter, OnePixelFilesAndTheirHeaders) {
  const Surface one = Surface::filled(1, 1, {0, 0, 255, 128});
  const FileBytes rgb = written(write_bmp(one, BmpDepth::Bits24));
  // 14 bytes of file header, 40 of info header and one row of 4 bytes, as rows are padded to a
  // multiple of four. The image size at 34 counts that padding.
  ASSERT_EQ(rgb.size(), 58u);
  EXPECT_EQ(rgb[0], 'B');
  EXPECT_EQ(rgb[1], 'M');
  EXPECT_EQ(le32(rgb, 2), 58u);
  EXPECT_EQ(le32(rgb, 6), 0u);
  EXPECT_EQ(le32(rgb, 10), 54u);
  EXPECT_EQ(le32(rgb, 14), 40u);
  EXPECT_EQ(le32(rgb, 18), 1u);
  EXPECT_EQ(le32(rgb, 22), 1u);
  EXPECT_EQ(le16(rgb, 26), 1u);
  EXPECT_EQ(le16(rgb, 28), 24u);
  EXPECT_EQ(le32(rgb, 30), 0u);
  EXPECT_EQ(le32(rgb, 34), 4u);
  for (std::size_t at = 38; at < 54; at += 4) EXPECT_EQ(le32(rgb, at), 0u);
  // Red at half alpha over white, then one byte of padding.
  EXPECT_EQ(FileBytes(rgb.begin() + 54, rgb.end()), (FileBytes{127, 127, 255, 0}));

  const FileBytes rgba = written(write_bmp(one, BmpDepth::Bits32));
  // The info header is now the 108-byte one, which has room for an alpha mask: 14 + 108 + 4 = 126.
  // Compression 3 says that the channel masks apply.
  ASSERT_EQ(rgba.size(), 126u);
  EXPECT_EQ(le32(rgba, 10), 122u);
  EXPECT_EQ(le32(rgba, 14), 108u);
  EXPECT_EQ(le16(rgba, 28), 32u);
  EXPECT_EQ(le32(rgba, 30), 3u);
  EXPECT_EQ(le32(rgba, 34), 4u);
  // The masks for red, green, blue and alpha, in that order. Read as a little-endian number, a
  // pixel stored as B, G, R, A has blue in its lowest byte, which is what they describe.
  EXPECT_EQ(le32(rgba, 54), 0x00FF0000u);
  EXPECT_EQ(le32(rgba, 58), 0x0000FF00u);
  EXPECT_EQ(le32(rgba, 62), 0x000000FFu);
  EXPECT_EQ(le32(rgba, 66), 0xFF000000u);
  EXPECT_EQ(le32(rgba, 70), 0x73524742u);
  for (std::size_t at = 74; at < 122; ++at) EXPECT_EQ(rgba[at], 0);
  EXPECT_EQ(FileBytes(rgba.begin() + 122, rgba.end()), (FileBytes{0, 0, 255, 128}));
}

TEST(BmpWriter, RowsGoBottomUpAndTransparencyBecomesWhite) {
  Surface s(2, 2);
  s.row_mut(0)[0] = {1, 2, 3, 255};
  s.row_mut(0)[1] = {9, 9, 9, 0};
  s.row_mut(1)[0] = {4, 5, 6, 255};
  s.row_mut(1)[1] = {7, 8, 9, 255};
  const FileBytes rgb = written(write_bmp(s, BmpDepth::Bits24));
  // The second row of the picture comes first. Each row has 6 bytes of pixels and 2 of padding,
  // and the pixel with alpha 0 turns into pure white.
  EXPECT_EQ(FileBytes(rgb.begin() + 54, rgb.end()), (FileBytes{4, 5, 6, 7, 8, 9, 0, 0, 1, 2, 3, 255, 255, 255, 0, 0}));
  const FileBytes rgba = written(write_bmp(s, BmpDepth::Bits32));
  // Four bytes per pixel need no padding, and alpha is stored instead of blended, so the
  // transparent pixel keeps its 9, 9, 9 and the picture reads back equal.
  EXPECT_EQ(FileBytes(rgba.begin() + 122, rgba.end()),
            (FileBytes{4, 5, 6, 255, 7, 8, 9, 255, 1, 2, 3, 255, 9, 9, 9, 0}));
  EXPECT_TRUE(decoded(rgba) == s);
}

// ---------------------------------------------------------------- TIFF

struct TiffEntry {
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t value;  // the value itself when it fits, else its offset
};

// Reads the directory of a little-endian TIFF into a map by tag, checking the header and the
// entries on the way.
std::map<std::uint16_t, TiffEntry> tiff_directory(const FileBytes& f) {
  std::map<std::uint16_t, TiffEntry> tags;
  EXPECT_EQ(f[0], 'I');
  EXPECT_EQ(f[1], 'I');
  EXPECT_EQ(le16(f, 2), 42u);
  const std::uint32_t ifd = le32(f, 4);
  const std::uint32_t count = le16(f, ifd);
  std::uint16_t previous = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t e = ifd + 2 + i * 12;
    const auto tag = static_cast<std::uint16_t>(le16(f, e));
    // TIFF wants its entries in ascending order. The strict comparison also catches a repeated
    // tag, which the map would otherwise overwrite silently.
    EXPECT_GT(tag, previous);
    previous = tag;
    const auto type = static_cast<std::uint16_t>(le16(f, e + 2));
    const std::uint32_t n = le32(f, e + 4);
    // A single 16-bit value fills only the first half of the four-byte field, so just that half is
    // read. Other entries are read whole, as a 32-bit value or as an offset.
    tags[tag] = {type, n, type == 3 && n == 1 ? le16(f, e + 8) : le32(f, e + 8)};
  }
  EXPECT_EQ(le32(f, ifd + 2 + count * 12), 0u);  // one directory
  return tags;
}

// The same file without its ExtraSamples entry: the directory written anew at the end.
FileBytes without_extra_samples(FileBytes f) {
  const std::uint32_t ifd = le32(f, 4);
  const std::uint32_t count = le16(f, ifd);
  FileBytes entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t e = ifd + 2 + i * 12;
    // Entries are copied unchanged. The offsets in them stay valid because nothing already in the
    // file is moved; the old directory just remains there unreferenced.
    if (le16(f, e) != 338) entries.insert(entries.end(), f.begin() + e, f.begin() + e + 12);
  }
  // A directory must begin at an even offset, so an odd file size is raised by one and the gap
  // filled with zero.
  const auto at = static_cast<std::uint32_t>(f.size() + f.size() % 2);
  f.resize(at);
  const auto n = static_cast<std::uint16_t>(entries.size() / 12);
  f.insert(f.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
  f.insert(f.end(), entries.begin(), entries.end());
  // A next-directory offset of 0 ends the chain. After that the header's offset, bytes 4 to 7, is
  // pointed at the new directory.
  f.insert(f.end(), {0, 0, 0, 0});
  for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<std::uint8_t>(at >> (8 * i));
  return f;
}

TEST(TiffWriter, DirectoryHoldsTheTagsOfAnUncompressedRgbaImage) {
  const FileBytes f = written(write_tiff(test::source_pixels(1000, 600, true)));
  const auto tags = tiff_directory(f);
  std::vector<std::uint16_t> names;
  for (const auto& [tag, entry] : tags) names.push_back(tag);
  // The map iterates by ascending tag, so this compares the exact set of tags: one more or one
  // fewer fails.
  EXPECT_EQ(names,
            (std::vector<std::uint16_t>{256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296, 317, 338, 339}));
  EXPECT_EQ(tags.at(256).value, 1000u);
  EXPECT_EQ(tags.at(257).value, 600u);
  EXPECT_EQ(tags.at(258).count, 4u);
  // Four 16-bit values take 8 bytes and do not fit in the entry, so its value is the offset where
  // they are stored.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(le16(f, tags.at(258).value + 2 * i), 8u);
  EXPECT_EQ(tags.at(259).value, 1u);
  EXPECT_EQ(tags.at(262).value, 2u);
  EXPECT_EQ(tags.at(277).value, 4u);
  EXPECT_EQ(tags.at(278).value, 250u);  // 1,000,000 / (4 × 1000)
  EXPECT_EQ(tags.at(273).count, 3u);    // 600 rows in strips of 250
  EXPECT_EQ(tags.at(279).count, 3u);
  EXPECT_EQ(le32(f, tags.at(279).value), 1'000'000u);
  // The third strip has the 100 rows left after two of 250, at 4000 bytes each. Strip sizes are
  // 32-bit, so the third is 8 bytes in.
  EXPECT_EQ(le32(f, tags.at(279).value + 8), 400'000u);
  for (std::uint16_t resolution : {282, 283}) {
    // Resolutions are fractions of two 32-bit numbers, here 1/1, and unit 1 in tag 296 means that
    // no absolute unit is given.
    EXPECT_EQ(le32(f, tags.at(resolution).value), 1u);
    EXPECT_EQ(le32(f, tags.at(resolution).value + 4), 1u);
  }
  EXPECT_EQ(tags.at(296).value, 1u);
  EXPECT_EQ(tags.at(317).value, 1u);
  EXPECT_EQ(tags.at(338).value, 2u);  // unassociated alpha
  EXPECT_EQ(tags.at(339).count, 4u);

  // One row takes 1,200,000 bytes, more than a strip's 1,000,000, so the division gives 0 and must
  // be raised to one row per strip.
  const auto wide = tiff_directory(written(write_tiff(Surface(300'000, 2))));
  EXPECT_EQ(wide.at(278).value, 1u);
  EXPECT_EQ(wide.at(273).count, 2u);
}

TEST(TiffWriter, OurReaderReadsStraightAlphaWithAndWithoutExtraSamples) {
  // The single pixel has colour under alpha 0, which would be lost if either side multiplied by
  // alpha.
  for (const Surface& image : {Surface::filled(1, 1, {10, 20, 30, 0}), test::source_pixels(67, 45, true)}) {
    const FileBytes file = written(write_tiff(image));
    EXPECT_TRUE(decoded(file) == image);
    const FileBytes bare = without_extra_samples(file);
    // Makes sure the tag is really gone; otherwise the next check would only repeat the first one.
    EXPECT_FALSE(tiff_directory(bare).contains(338));
    EXPECT_TRUE(decoded(bare) == image);
  }
}

TEST(TiffWriter, ZeroSidesFail) {
  for (auto [w, h] : {std::pair{0u, 4u}, std::pair{4u, 0u}}) {
    auto file = write_tiff(Surface(w, h));
    // Must stop here on success, as error() may only be called on a failed result.
    ASSERT_FALSE(file);
    EXPECT_TRUE(std::holds_alternative<ImageFileError::Codec>(file.error().value));
    EXPECT_TRUE(file.error().message().starts_with("Format error encoding TIFF:\n")) << file.error().message();
  }
}

// ---------------------------------------------------------------- WebP

TEST(WebpWriter, OneLosslessChunkWithTheAlphaBitSet) {
  for (const Surface& image : {test::source_pixels(37, 23, false), test::source_pixels(20, 9, true)}) {
    const FileBytes f = written(write_webp(image));
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    // The RIFF size leaves out the 8 bytes of its own tag and size field.
    EXPECT_EQ(le32(f, 4), f.size() - 8);
    EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WEBPVP8L");
    const std::uint32_t chunk = le32(f, 16);
    // 12 bytes of RIFF header and 8 of chunk header come before the data, and a chunk of odd
    // length is followed by one padding byte that its size does not count.
    EXPECT_EQ(f.size(), 20 + chunk + chunk % 2);  // nothing after the one chunk
    EXPECT_EQ(f[20], 0x2f);
    const std::uint32_t bits = le32(f, 21);
    // After the signature byte come 32 bits, lowest first: 14 for width minus one, 14 for height
    // minus one, one for alpha and three for the version.
    EXPECT_EQ((bits & 0x3FFF) + 1, image.width());
    EXPECT_EQ((bits >> 14 & 0x3FFF) + 1, image.height());
    EXPECT_EQ(bits >> 28 & 1, 1u);  // alpha is used
    EXPECT_EQ(bits >> 29, 0u);      // version 0
    EXPECT_TRUE(decoded(f) == image);
  }
  // The colour under full transparency survives.
  const Surface hidden = Surface::filled(1, 1, {10, 20, 30, 0});
  EXPECT_TRUE(decoded(written(write_webp(hidden))) == hidden);
}

TEST(WebpWriter, SidesFrom1To16383) {
  EXPECT_TRUE(write_webp(Surface(16383, 1)));
  // A 14-bit field storing the side minus one could express 16384, but the writer stops one short
  // of that.
  for (auto [w, h] : {std::pair{16384u, 1u}, std::pair{1u, 16384u}, std::pair{0u, 1u}}) {
    EXPECT_EQ(error_of(write_webp(Surface(w, h))), "Format error encoding WebP:\nInvalid dimensions");
  }
}

// ---------------------------------------------------------------- QOI

TEST(QoiWriter, FourChannelHeaderAndEndMarker) {
  const Surface opaque = test::source_pixels(21, 13, false);
  const FileBytes f = written(write_qoi(opaque));
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "qoif");
  // QOI stores its sides big-endian, unlike the formats above. The channel byte must be 4 for this
  // opaque picture too, and the last eight bytes are the fixed end marker.
  EXPECT_EQ(be32(f, 4), 21u);
  EXPECT_EQ(be32(f, 8), 13u);
  EXPECT_EQ(f[12], 4);
  EXPECT_EQ(f[13], 0);
  EXPECT_EQ(FileBytes(f.end() - 8, f.end()), (FileBytes{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(decoded(f) == opaque);
  const Surface hidden = Surface::filled(1, 1, {10, 20, 30, 0});
  EXPECT_TRUE(decoded(written(write_qoi(hidden))) == hidden);
  EXPECT_EQ(error_of(write_qoi(Surface(0, 3))), "The Image's dimensions are either too small or too large");
}

// ---------------------------------------------------------------- Netpbm

TEST(NetpbmWriter, HeadersOfEachSubformat) {
  const Surface image = test::source_pixels(10, 3, true);
  const std::pair<PnmKind, std::string> headers[] = {
      {PnmKind::Pbm, "P4\n10 3\n"},
      {PnmKind::Pgm, "P5\n10 3\n255\n"},
      {PnmKind::Ppm, "P6\n10 3\n255\n"},
      {PnmKind::Pam, "P7\nWIDTH 10\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"}};
  // Bytes per row times three rows. PBM packs ten pixels into ten bits, and each row is filled up
  // to whole bytes, hence 2; the others take 1, 3 and 4 bytes per pixel.
  const std::size_t sample_bytes[] = {2 * 3, 10 * 3, 30 * 3, 40 * 3};
  for (std::size_t k = 0; k < 4; ++k) {
    const FileBytes f = written(write_netpbm(image, headers[k].first));
    EXPECT_EQ(std::string(f.begin(), f.begin() + headers[k].second.size()), headers[k].second);
    EXPECT_EQ(f.size(), headers[k].second.size() + sample_bytes[k]);
  }
}

TEST(NetpbmWriter, SamplesOfEachSubformat) {
  // Gray 127 and 128, transparent, black at half alpha, opaque red.
  Surface s(10, 1);
  s.row_mut(0)[0] = {127, 127, 127, 255};
  s.row_mut(0)[1] = {128, 128, 128, 255};
  s.row_mut(0)[2] = {0, 0, 0, 0};
  s.row_mut(0)[3] = {0, 0, 0, 128};
  for (std::uint32_t x = 4; x < 10; ++x) s.row_mut(0)[x] = {0, 0, 255, 255};
  // The header length is given by the caller and fits this 10 × 1 picture only: 8 bytes for PBM,
  // 12 for PGM and PPM, 66 for PAM.
  const auto samples = [&](PnmKind kind, std::size_t header) {
    const FileBytes f = written(write_netpbm(s, kind));
    return FileBytes(f.begin() + static_cast<std::ptrdiff_t>(header), f.end());
  };
  // Black is 1; gray 76 (red) is black; the second byte's last six bits are padding.
  EXPECT_EQ(samples(PnmKind::Pbm, 8), (FileBytes{0b10011111, 0b11000000}));
  EXPECT_EQ(samples(PnmKind::Pgm, 12), (FileBytes{127, 128, 255, 127, 76, 76, 76, 76, 76, 76}));
  const FileBytes ppm = samples(PnmKind::Ppm, 12);
  EXPECT_EQ(FileBytes(ppm.begin(), ppm.begin() + 15),
            (FileBytes{127, 127, 127, 128, 128, 128, 255, 255, 255, 127, 127, 127, 255, 0, 0}));
  const FileBytes pam = samples(PnmKind::Pam, 66);
  // PAM keeps alpha, so nothing is blended: the transparent pixel stays 0, 0, 0, 0 and the
  // half-transparent black keeps its 128.
  EXPECT_EQ(FileBytes(pam.begin(), pam.begin() + 20),
            (FileBytes{127, 127, 127, 255, 128, 128, 128, 255, 0, 0, 0, 0, 0, 0, 0, 128, 255, 0, 0, 255}));
  const Surface photo = test::source_pixels(31, 17, true);
  EXPECT_TRUE(decoded(written(write_netpbm(photo, PnmKind::Pam))) == photo);
}

// ---------------------------------------------------------------- ICO

struct IcoImage {
  std::uint32_t width, height;  // as stored: 0 for 256
  Surface pixels;
};

// Checks the 6-byte header and each 16-byte directory entry, then decodes every image as a PNG
// file of its own.
std::vector<IcoImage> ico_images(const FileBytes& f) {
  EXPECT_EQ(le16(f, 0), 0u);
  EXPECT_EQ(le16(f, 2), 1u);
  const std::uint32_t count = le16(f, 4);
  std::vector<IcoImage> images;
  // The first image must follow the directory directly and each later one the image before it.
  // Together with the last check this rules out gaps, overlaps and trailing bytes.
  std::uint32_t expected_offset = 6 + 16 * count;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + 16 * i;
    EXPECT_EQ(f[e + 2], 0);
    EXPECT_EQ(f[e + 3], 0);
    EXPECT_EQ(le16(f, e + 4), 0u);
    EXPECT_EQ(le16(f, e + 6), 32u);
    const std::uint32_t size = le32(f, e + 8), offset = le32(f, e + 12);
    EXPECT_EQ(offset, expected_offset);
    expected_offset += size;
    const FileBytes png(f.begin() + offset, f.begin() + offset + size);
    // A PNG has 8 bytes of signature, 8 of chunk length and type, then 4 each for width and
    // height, which puts bit depth at 24 and colour type at 25.
    EXPECT_EQ(png[25], 6);  // RGBA
    EXPECT_EQ(png[24], 8);
    images.push_back({f[e], f[e + 1], decoded(png)});
  }
  EXPECT_EQ(expected_offset, f.size());
  return images;
}

// The rows (or columns) of the icon that hold anything visible.
std::pair<std::uint32_t, std::uint32_t> opaque_span(const Surface& s, bool rows) {
  // Returns the first index and the length up to the last one, gaps included. If nothing is
  // visible, it gives UINT32_MAX and, by wrapping, 2, a pair that no test expects.
  std::uint32_t first = UINT32_MAX, last = 0;
  for (std::uint32_t y = 0; y < s.height(); ++y) {
    for (std::uint32_t x = 0; x < s.width(); ++x) {
      if (s.at(x, y).a != 0) {
        first = std::min(first, rows ? y : x);
        last = std::max(last, rows ? y : x);
      }
    }
  }
  return {first, last + 1 - first};
}

TEST(IcoWriter, ChoosesSizesNoLargerThanThePicture) {
  const auto sizes_of = [](const std::vector<IcoImage>& images) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (const IcoImage& i : images) sizes.emplace_back(i.pixels.width(), i.pixels.height());
    return sizes;
  };
  using Sizes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const Surface opaque40 = Surface::filled(40, 40, {1, 2, 3, 255});
  // 39 is 32 + 4 + 2 + 1, the flags for 256, 48, 32 and 16. A 40-pixel side leaves only 16 and 32.
  EXPECT_EQ(sizes_of(ico_images(written(write_ico(opaque40, 39)))), (Sizes{{16, 16}, {32, 32}}));

  // Nothing chosen: the picture itself, as it is.
  const Surface small = test::source_pixels(10, 6, true);
  const auto own = ico_images(written(write_ico(small, 39)));
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].width, 10u);
  EXPECT_EQ(own[0].height, 6u);
  EXPECT_TRUE(own[0].pixels == small);

  // 256 × 256 is copied, and its entry stores 0 × 0.
  const Surface exact = test::source_pixels(256, 256, true);
  const auto copied = ico_images(written(write_ico(exact, 32)));
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].width, 0u);
  EXPECT_EQ(copied[0].height, 0u);
  EXPECT_TRUE(copied[0].pixels == exact);

  // The longer side decides: 256 is kept for a width of 300 though the height is only 200. 63 sets
  // all six size flags.
  EXPECT_EQ(sizes_of(ico_images(written(write_ico(test::source_pixels(300, 200, false), 63)))),
            (Sizes{{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
  // Flags 6 and 7 mean nothing.
  EXPECT_EQ(sizes_of(ico_images(written(write_ico(opaque40, 0xC1)))), (Sizes{{16, 16}}));
}

TEST(IcoWriter, ScalesToFitAndCentres) {
  const auto only_icon = [](const Surface& image, std::uint8_t sizes) {
    auto images = ico_images(written(write_ico(image, sizes)));
    EXPECT_EQ(images.size(), 1u);
    return images.empty() ? Surface() : images[0].pixels;
  };
  // 1000 × 500 at 256: 256 × 128 from row 64.
  const Surface wide = only_icon(Surface::filled(1000, 500, {0, 0, 255, 255}), 32);
  // 500 × 256 / 1000 = 128 rows, with (256 - 128) / 2 = 64 empty rows above.
  EXPECT_EQ(opaque_span(wide, true), (std::pair{64u, 128u}));
  EXPECT_EQ(opaque_span(wide, false), (std::pair{0u, 256u}));
  // 300 × 100 without a flag: one 256 × 256 icon, 256 × 85 from row 85.
  const Surface none = only_icon(Surface::filled(300, 100, {0, 0, 255, 255}), 0);
  EXPECT_EQ(none.width(), 256u);
  // 100 × 256 / 300 = 85.3 gives 85 rows, and the 171 left over halve to 85.5, cut to 85. Unlike
  // the 10 × 6 picture, this one is too large to be stored as it is.
  EXPECT_EQ(opaque_span(none, true), (std::pair{85u, 85u}));
  // 3 × 1000 at 16: 0.048 columns rounds to 0 and is raised to 1, at column 7.
  const Surface thin = make_icon_image(Surface::filled(3, 1000, {0, 0, 255, 255}), 16);
  EXPECT_EQ(opaque_span(thin, false), (std::pair{7u, 1u}));
  EXPECT_EQ(opaque_span(thin, true), (std::pair{0u, 16u}));
}

TEST(IcoWriter, EmptyPictures) {
  // No size fits a longest side of 0, so the picture itself would be stored, and its width of 0 is
  // refused.
  EXPECT_EQ(error_of(write_ico(Surface(0, 0), 39)),
            "Format error encoding ICO:\nthe image width must be `1..=256`, instead width 0 was provided");
  // A picture without pixels but with a long side gives transparent icons.
  const auto icons = ico_images(written(write_ico(Surface(0, 40), 1)));
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_TRUE(icons[0].pixels == Surface(16, 16));
}

// ---------------------------------------------------------------- dispatch

TEST(EncodeImage, FlatWritersTakeTheirOwnOptionsOrTheDefaults) {
  kyr_doc::Layer layer;
  layer.properties.name = "Background";
  layer.content = kyr_doc::Layer::Raster{test::source_pixels(40, 30, true)};
  std::vector<kyr_doc::Layer> layers;
  layers.push_back(std::move(layer));
  const auto doc = kyr_doc::document_from_layers(40, 30, std::move(layers));
  // Dereferences the result at once, so each pairing used below has to encode successfully.
  const auto bytes = [&](ImageFormat format, SaveOptions options) { return *encode_image(doc, format, options); };
  // Options that belong to another format are ignored in favour of the defaults, not refused: a
  // JPEG quality of 10 must not end up as a GIF threshold of 10.
  EXPECT_EQ(bytes(ImageFormat::Gif, SaveOptions::Jpeg{10}), bytes(ImageFormat::Gif, SaveOptions::Gif{128}));
  // Shows that the threshold does reach the writer. It depends on the picture having alphas from
  // 10 to 127, which the two thresholds treat differently.
  EXPECT_NE(bytes(ImageFormat::Gif, SaveOptions::Gif{10}), bytes(ImageFormat::Gif, SaveOptions::Gif{128}));
  EXPECT_EQ(bytes(ImageFormat::Netpbm, SaveOptions::Png{}), bytes(ImageFormat::Netpbm, SaveOptions::Pnm{PnmKind::Pam}));
  EXPECT_EQ(bytes(ImageFormat::Ico, SaveOptions::Tga{}), bytes(ImageFormat::Ico, SaveOptions::Ico{39}));
  EXPECT_EQ(bytes(ImageFormat::Tga, SaveOptions{}), bytes(ImageFormat::Tga, SaveOptions::Tga{true}));
  EXPECT_EQ(bytes(ImageFormat::Bmp, SaveOptions{}), bytes(ImageFormat::Bmp, SaveOptions::Bmp{BmpDepth::Bits24}));
  for (ImageFormat format : {ImageFormat::Tiff, ImageFormat::WebP, ImageFormat::Qoi}) {
    // These three must give the same bytes whatever options they receive.
    EXPECT_EQ(bytes(format, SaveOptions{}), bytes(format, SaveOptions::Gif{3}));
  }
}

}  // namespace
}  // namespace kyr_io
