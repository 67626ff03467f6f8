// The TIFF reader reads strips, rows and tiles into the picture itself: for
// every kind of file the tools write it gives the pixels libtiff's RGBA
// interface gives, and a picture stored in one strip costs the picture, not
// the picture and a strip as large as it.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "codecs.hpp"
#include "flat.hpp"
#include "io_test_support.hpp"
#include "kyr_io/open.hpp"

namespace kyr_io {
namespace {

using test::ScratchDir;

struct TiffCase {
  const char* name;
  bool alpha;
  // convert's options between the source and x.tif; then tiffcp's, when
  // given, from x.tif to y.tif, which is read instead.
  std::vector<std::string> convert;
  std::vector<std::string> tiffcp = {};
};

TEST(TiffReader, PiecesGiveTheRgbaInterfacesPixels) {
  KYR_REQUIRE_TOOL("convert");
  KYR_REQUIRE_TOOL("tiffcp");
  ScratchDir dir;
  // Odd sizes, so that the last strip and the right and bottom tiles are cut.
  test::write_source_pam(dir / "src.pam", 77, 53, false);
  test::write_source_pam(dir / "srca.pam", 77, 53, true);
  const TiffCase cases[] = {
      {"rgb_uncompressed", false, {"-compress", "none"}},
      {"rgba_deflate", true, {"-compress", "zip"}},
      {"rgba_16bit_lzw", true, {"-depth", "16", "-compress", "lzw"}},
      {"rgb_16bit", false, {"-depth", "16"}},
      {"rgba_associated", true, {"-define", "tiff:alpha=associated"}},
      {"gray", false, {"-colorspace", "gray"}},
      {"gray_4bit", false, {"-colorspace", "gray", "-depth", "4"}},
      {"gray_16bit", false, {"-colorspace", "gray", "-depth", "16"}},
      {"gray_alpha", true, {"-colorspace", "gray"}},
      {"gray_alpha_16bit", true, {"-colorspace", "gray", "-depth", "16"}},
      {"min_is_white", false, {"-colorspace", "gray", "-define", "quantum:polarity=min-is-white"}},
      {"ycbcr_uncompressed", false, {"-colorspace", "YCbCr", "-compress", "none"}},
      {"palette", false, {"-colors", "16", "-type", "palette"}},
      {"palette_256", false, {"-colors", "200", "-type", "palette", "-compress", "lzw"}},
      {"bilevel_group4", false, {"-monochrome", "-compress", "group4"}},
      {"cmyk", false, {"-colorspace", "cmyk"}},
      {"planes_rgba_lzw", true, {"-compress", "lzw", "-interlace", "plane"}},
      {"planes_rgb_16bit", false, {"-depth", "16", "-interlace", "plane"}},
      {"planes_gray_alpha", true, {"-colorspace", "gray", "-interlace", "plane"}},
      {"jpeg", false, {"-compress", "jpeg"}},
      {"one_strip_deflate", true, {}, {"-c", "zip", "-r", "100000"}},
      {"strips_deflate_predictor", false, {}, {"-c", "zip:2", "-r", "7"}},
      {"one_strip_16bit_deflate_predictor", true, {"-depth", "16"}, {"-c", "zip:2", "-r", "100000"}},
      {"one_strip_gray_16bit_deflate", false, {"-colorspace", "gray", "-depth", "16"}, {"-c", "zip:2", "-r", "100000"}},
      {"one_strip_palette_4bit_deflate",
       false,
       {"-colors", "16", "-type", "palette", "-depth", "4"},
       {"-c", "zip", "-r", "100000"}},
      {"strips_of_5_rows", false, {}, {"-r", "5"}},
      {"jpeg_ycbcr_strips", false, {}, {"-c", "jpeg", "-r", "16"}},
      {"tiles", true, {}, {"-t", "-w", "16", "-l", "32"}},
      {"tiles_16bit_deflate", true, {"-depth", "16"}, {"-t", "-w", "32", "-l", "16", "-c", "zip"}},
      {"tiles_deflate_predictor", true, {}, {"-t", "-w", "16", "-l", "16", "-c", "zip:2"}},
      {"tiles_planes", true, {}, {"-t", "-w", "16", "-l", "16", "-p", "separate"}},
      {"tiles_larger_than_the_picture", false, {}, {"-t", "-w", "128", "-l", "128"}},
      {"tiles_palette", false, {"-colors", "16", "-type", "palette"}, {"-t", "-w", "16", "-l", "16"}},
      {"tiles_jpeg_ycbcr", false, {}, {"-t", "-w", "32", "-l", "32", "-c", "jpeg"}},
  };
  for (const TiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{(dir / (c.alpha ? "srca.pam" : "src.pam")).string()};
    args.insert(args.end(), c.convert.begin(), c.convert.end());
    args.push_back((dir / "x.tif").string());
    ASSERT_TRUE(test::run_ok("convert", args));
    std::string file = "x.tif";
    if (!c.tiffcp.empty()) {
      std::vector<std::string> copy = c.tiffcp;
      copy.push_back((dir / "x.tif").string());
      copy.push_back((dir / "y.tif").string());
      ASSERT_TRUE(test::run_ok("tiffcp", copy));
      file = "y.tif";
    }
    const auto bytes = test::read_file(dir / file);
    const Decoded expected = decode_tiff(bytes, TiffPath::rgba_interface);
    ASSERT_TRUE(expected) << expected.error().message();
    const Decoded got = decode_tiff(bytes);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(*got == *expected) << "largest difference " << test::max_channel_difference(*got, *expected);
  }
}

// A TIFF of `width` × `height` written by libtiff: 8 or 16-bit samples, in
// strips of `rows` rows (0: one strip) or in `tile` × `tile` tiles, Deflate.
struct Layout {
  const char* name;
  std::uint16_t samples;
  std::uint16_t bits;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint32_t rows = 0;
  std::uint32_t tile = 0;
};

bool write_large_tiff(const std::string& path, std::uint32_t width, std::uint32_t height, const Layout& layout) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  if (layout.samples == 4) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // Rows of a pattern that Deflate makes small, so that the file is a few
  // hundred kilobytes and the picture and strip are what is measured.
  const int planes = layout.planar == PLANARCONFIG_SEPARATE ? layout.samples : 1;
  bool ok = true;
  if (layout.tile != 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, layout.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, layout.tile);
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
    for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<std::uint8_t>(i / 7);
    for (std::uint32_t t = 0; t < TIFFNumberOfTiles(tif) && ok; ++t) {
      ok = TIFFWriteEncodedTile(tif, t, tile.data(), static_cast<tmsize_t>(tile.size())) >= 0;
    }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rows == 0 ? height : layout.rows);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i / 7);
    for (int plane = 0; plane < planes && ok; ++plane) {
      for (std::uint32_t y = 0; y < height && ok; ++y) {
        ok = TIFFWriteScanline(tif, row.data(), y, static_cast<std::uint16_t>(plane)) >= 0;
      }
    }
  }
  TIFFClose(tif);
  return ok;
}

// A gray picture of one sample per pixel whose ExtraSamples tag calls that
// sample alpha, as a damaged file may: there is no alpha sample to read, and
// the picture is opaque gray, as libtiff's own routine gives it.
TEST(TiffReader, AnOnlySampleCalledAlphaIsReadAsGray) {
  constexpr std::uint32_t width = 6;
  constexpr std::uint32_t height = 3;
  // Gray levels 10, 23, 36…: a neighbour read as alpha would show.
  const auto level = [&](std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint8_t>(10 + 13 * (x + y * width));
  };
  ScratchDir dir;
  for (const std::uint16_t bits : {8, 16}) {
    SCOPED_TRACE(bits);
    const std::string path = (dir / "gray.tif").string();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    bool written = true;
    for (std::uint32_t y = 0; y < height; ++y) {
      std::vector<std::uint8_t> bytes(width * bits / 8);
      for (std::uint32_t x = 0; x < width; ++x) {
        const auto sample = static_cast<std::uint16_t>(level(x, y) * 257);
        if (bits == 8) bytes[x] = level(x, y);
        else std::memcpy(bytes.data() + 2 * x, &sample, 2);
      }
      written = written && TIFFWriteScanline(tif, bytes.data(), y, 0) >= 0;
    }
    TIFFClose(tif);
    ASSERT_TRUE(written);
    const auto bytes = test::read_file(path);
    for (const TiffPath read : {TiffPath::pieces, TiffPath::rgba_interface}) {
      const Decoded got = decode_tiff(bytes, read);
      ASSERT_TRUE(got) << got.error().message();
      for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          const kyr_core::ColorBgra p = got->at(x, y);
          const int l = level(x, y);
          EXPECT_EQ(std::vector<int>({p.r, p.g, p.b, p.a}), std::vector<int>({l, l, l, 255})) << x << ", " << y;
        }
      }
    }
  }
}

// An RGBA picture of noise, Deflate with the horizontal predictor, in strips
// of `rows` rows, as libtiff writes it.
std::vector<std::uint8_t> noise_tiff(const std::string& path, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t rows) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
  const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  std::vector<std::uint8_t> row(std::size_t{width} * 4);
  std::uint32_t state = 12345;
  bool ok = true;
  for (std::uint32_t y = 0; y < height && ok; ++y) {
    for (auto& v : row) v = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 24);
    ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
  }
  TIFFClose(tif);
  return ok ? test::read_file(path) : std::vector<std::uint8_t>{};
}

// Where the last strip's offset and byte count lie in a little-endian TIFF,
// and their size in bytes (2 or 4, as libtiff picks the narrowest); 0 where
// its first directory holds none.
struct LastStrip {
  std::size_t offset_at = 0;
  std::size_t count_at = 0;
  int offset_bytes = 0;
  int count_bytes = 0;
};

LastStrip last_strip(const std::vector<std::uint8_t>& tiff) {
  const auto le = [&](std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | tiff.at(at + static_cast<std::size_t>(i));
    return v;
  };
  LastStrip found;
  const std::size_t ifd = le(4, 4);
  for (std::size_t i = 0, n = le(ifd, 2); i < n; ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    const std::uint32_t tag = le(entry, 2), type = le(entry + 2, 2), count = le(entry + 4, 4);
    if ((type != TIFF_LONG && type != TIFF_SHORT) || (tag != TIFFTAG_STRIPOFFSETS && tag != TIFFTAG_STRIPBYTECOUNTS))
      continue;
    const int bytes = type == TIFF_LONG ? 4 : 2;
    const std::size_t last = (count * bytes <= 4 ? entry + 8 : le(entry + 8, 4)) + bytes * (count - 1);
    (tag == TIFFTAG_STRIPOFFSETS ? found.offset_at : found.count_at) = last;
    (tag == TIFFTAG_STRIPOFFSETS ? found.offset_bytes : found.count_bytes) = bytes;
  }
  return found;
}

std::uint32_t get_le(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | bytes.at(at + static_cast<std::size_t>(i));
  return v;
}

// A strip that cannot be decoded whole still gives the rows before its
// damage, as reading it a row at a time does, and nothing but those: the
// strips before it are read, and what its data does not reach is
// transparent. A strip damaged from its first byte leaves nothing to show.
TEST(TiffReader, ADamagedDeflateStripGivesItsRowsUpToTheDamage) {
  constexpr std::uint32_t width = 61;
  constexpr std::uint32_t height = 70;
  ScratchDir dir;
  const auto row_of = [&](const kyr_core::Surface& s, std::uint32_t y) { return s.pixels().subspan(y * width, width); };
  for (const std::uint32_t rows : {height, 16u}) {
    SCOPED_TRACE(rows);
    std::vector<std::uint8_t> file = noise_tiff((dir / "noise.tif").string(), width, height, rows);
    ASSERT_FALSE(file.empty());
    bool incomplete = true;
    const Decoded intact = decode_tiff(file, TiffPath::pieces, &incomplete);
    ASSERT_TRUE(intact) << intact.error().message();
    EXPECT_FALSE(incomplete);
    // The last strip's data said to end at its middle.
    const LastStrip strip = last_strip(file);
    ASSERT_NE(strip.count_at, 0u);
    const std::uint32_t half = get_le(file, strip.count_at, strip.count_bytes) / 2;
    for (int i = 0; i < strip.count_bytes; ++i)
      file[strip.count_at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(half >> 8 * i);
    const Decoded got = decode_tiff(file, TiffPath::pieces, &incomplete);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(incomplete);
    // Opened as a file, it says that part of it is missing.
    test::write_file(dir / "damaged.tif", file);
    const auto opened = open_image_file(dir / "damaged.tif");
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->warnings, std::vector<std::string>{std::string(unread_pieces_warning)});
    const std::uint32_t last_strip_row = (height - 1) / rows * rows;
    const std::uint32_t last_strip_rows = height - last_strip_row;
    std::uint32_t whole_rows = 0;
    while (whole_rows < height && std::ranges::equal(row_of(*got, whole_rows), row_of(*intact, whole_rows))) {
      ++whole_rows;
    }
    // Roughly half the last strip's rows, and every row after them transparent.
    EXPECT_GT(whole_rows, last_strip_row + last_strip_rows / 4);
    EXPECT_LT(whole_rows, height - last_strip_rows / 4);
    for (std::uint32_t y = whole_rows + 1; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) ASSERT_EQ(got->at(x, y), kyr_core::ColorBgra{}) << x << ", " << y;
    }
  }
  // The zlib header of the only strip broken: nothing to show.
  std::vector<std::uint8_t> file = noise_tiff((dir / "noise.tif").string(), width, height, height);
  ASSERT_FALSE(file.empty());
  const LastStrip strip = last_strip(file);
  file.at(get_le(file, strip.offset_at, strip.offset_bytes)) ^= 0xFF;
  const Decoded broken = decode_tiff(file);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "Format error decoding TIFF: the file is damaged");
}

std::uint64_t resident_bytes() {
  long pages = 0, resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  const bool read = std::fscanf(statm, "%ld %ld", &pages, &resident) == 2;
  std::fclose(statm);
  return read ? static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// This process's own peak resident memory since `reset_peak_resident`. Not
// getrusage's ru_maxrss: that keeps the peak of the process image this one
// replaced, here the copy of the test process that started it, which under
// the sanitizer held 50 to 110 MiB more than the read does.
std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// The peak counts from what the process holds now: the files this copy of
// the test wrote before it came to its read are not the read's.
bool reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// Each file is read in a fresh process, whose peak resident memory grows by
// what the read held at its height: the picture and at most one strip or
// tile of the file's, which in these files is small or, for a picture in one
// strip, read a row at a time. libtiff's RGBA interface took a buffer of the
// whole strip beside the picture, as large as the picture or larger.
TEST(TiffReader, APictureCostsItselfAndOneSmallPiece) {
  constexpr std::uint32_t width = 4096;
  constexpr std::uint32_t height = 2560;
  constexpr std::uint64_t picture = std::uint64_t{width} * height * 4;
  constexpr std::uint64_t room = std::uint64_t{12} << 20;
  const Layout layouts[] = {
      {"one_strip_rgba", 4, 8},
      {"one_strip_rgb_16bit", 3, 16},
      {"strips_of_16_rows_in_planes", 4, 8, PLANARCONFIG_SEPARATE, 16},
      {"tiles_of_256", 4, 8, PLANARCONFIG_CONTIG, 0, 256},
  };
  if (!reset_peak_resident()) GTEST_SKIP() << "the system cannot count a peak from now on";
  // A fresh process: a fork of this one would inherit a worker pool without its threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Buffers freed on the way are given back as the program's allocator gives
  // them back, not kept by the sanitizer to catch late uses.
  const test::FreedMemoryGivenBackInChildren given_back;
  ScratchDir dir;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::string path = (dir / (std::string(layout.name) + ".tif")).string();
    ASSERT_TRUE(write_large_tiff(path, width, height, layout));
    const auto read_and_measure = [&] {
      std::vector<std::uint8_t> bytes = test::read_file(path);
      if (!reset_peak_resident()) std::exit(3);
      const std::uint64_t before = resident_bytes();
      const Decoded decoded = decode_tiff(bytes);
      if (!decoded) std::exit(2);
      const std::uint64_t grew = peak_resident_bytes() - before;
      std::fprintf(stderr, "grew by %llu MiB for a picture of %llu MiB\n",
                   static_cast<unsigned long long>(grew >> 20), static_cast<unsigned long long>(picture >> 20));
      std::exit(grew <= picture + room ? 0 : 1);
    };
    EXPECT_EXIT(read_and_measure(), testing::ExitedWithCode(0), "");
  }
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A gray picture of 1 × 134,217,728 pixels, a limit's worth, in one strip of
// `compression` whose first 15 bytes are all the file holds: 125 bytes.
std::vector<std::uint8_t> tall_tiff(std::uint16_t compression, std::uint32_t strip_bytes) {
  std::vector<std::uint8_t> out{'I', 'I', 42, 0};
  test::put_le32(out, 8);
  const std::uint32_t data_at = 8 + 2 + 8 * 12 + 4;
  const std::uint32_t entries[][3] = {{256, 4, 1},         {257, 4, 134'217'728}, {258, 3, 8},  {259, 3, compression},
                                      {262, 3, 1},         {273, 4, data_at},     {277, 3, 1},  {279, 4, strip_bytes}};
  test::put_le16(out, 8);
  for (const auto& entry : entries) {
    test::put_le16(out, static_cast<std::uint16_t>(entry[0]));
    test::put_le16(out, static_cast<std::uint16_t>(entry[1]));
    test::put_le32(out, 1);
    test::put_le32(out, entry[2]);
  }
  test::put_le32(out, 0);
  // The start of a zlib stream for the deflated strip, bytes of gray for the other.
  const std::vector<std::uint8_t> data{0x78, 0x9C, 0x63, 0x60, 0x18, 0x05, 0xA3, 0x60, 0x14, 0x0C, 0x77, 0, 0, 0, 0};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A refusal costs what the file holds: once a piece fails and no piece after
// it lies in the file, the reader stops, where it went on asking the library
// for each of the 134 million declared rows, seconds of processor.
TEST(TiffReader, ATallPictureInAFewBytesIsRefusedAtItsFirstFailingPiece) {
  const struct {
    const char* name;
    std::uint16_t compression;
    std::uint32_t strip_bytes;
    std::string message;
  } cases[] = {
      {"uncompressed_strip_past_the_end", COMPRESSION_NONE, 134'217'728,
       "Format error decoding TIFF: the file ends before its picture does (it may be cut short)"},
      {"deflated_strip_past_the_end", COMPRESSION_ADOBE_DEFLATE, 4096,
       "Format error decoding TIFF: the file ends before its picture does (it may be cut short)"},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes = tall_tiff(c.compression, c.strip_bytes);
    ASSERT_EQ(bytes.size(), 125u);
    const double start = thread_cpu_seconds();
    const Decoded decoded = decode_tiff(bytes);
    const double spent = thread_cpu_seconds() - start;
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().message(), c.message) << c.name;
    // Tens of milliseconds; the margin is for a loaded machine.
    EXPECT_LT(spent, 1.0) << c.name;
    std::printf("%s: refused in %.3f s of processor\n", c.name, spent);
  }
}

}  // namespace
}  // namespace kyr_io
