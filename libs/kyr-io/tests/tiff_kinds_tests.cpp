// Every kind of TIFF picture in every layout, written by libtiff with known
// samples and read against ImageMagick's decode of the same file; and the
// kinds that are still not read, refused with the property that is not.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "flat.hpp"
#include "io_test_support.hpp"
#include "kyr_io/open.hpp"

namespace kyr_io {
namespace {
// Apart from the other tests' helpers, with which this file is compiled as one.
namespace kinds {

using test::ScratchDir;

// Odd sizes: the last strip and the right and bottom tiles are cut.
constexpr std::uint32_t width = 37;
constexpr std::uint32_t height = 21;
constexpr std::uint32_t tile = 16;

// How the samples lie in the file.
struct Layout {
  const char* name;
  bool tiled;
  bool planar;
  std::uint16_t compression;
  bool predictor;  // the horizontal one for whole numbers, the floating-point one for floats
  bool big_endian = false;
};

const Layout layouts[] = {
    {"strips", false, false, COMPRESSION_NONE, false},
    {"tiles", true, false, COMPRESSION_LZW, false},
    {"planar_strips_big_endian", false, true, COMPRESSION_ADOBE_DEFLATE, true, true},
    {"planar_tiles", true, true, COMPRESSION_ADOBE_DEFLATE, true},
};

// Whose decode a kind is read against.
enum class Reference {
  magick,
  // ImageMagick does not invert min-is-white below 8 bits.
  tiff2rgba,
};

// A picture's colour model and extra samples, as ExtraSamples types them.
struct Kind {
  const char* name;
  std::uint16_t photometric;
  int colours;
  std::vector<std::uint16_t> extras = {};
  std::vector<std::uint16_t> depths = {8, 16};
  // Whether a palette is written.
  bool palette = false;
  Reference reference = Reference::magick;
};

constexpr std::uint16_t unspecified = EXTRASAMPLE_UNSPECIFIED;
constexpr std::uint16_t associated = EXTRASAMPLE_ASSOCALPHA;
constexpr std::uint16_t straight = EXTRASAMPLE_UNASSALPHA;

// Alpha of every strength, and low ones (under 4 of 255) in every other
// row, where narrowing before un-premultiplying was furthest off.
std::uint32_t alpha_at(std::uint32_t x, std::uint32_t y) {
  return y % 2 ? 1 + (x * 37 + y * 11) % 1000 : x * 65535 / (width - 1);
}

// A colour sample, 16 bits: ramps whose low bits vary too.
std::uint32_t colour_at(std::uint32_t x, std::uint32_t y, int s) {
  return (x * 1771 + y * 2897 + static_cast<std::uint32_t>(s) * 20011) % 65536;
}

// The stored value of sample `s`, 0–1, as the kind keeps it.
double value_at(const Kind& kind, std::uint32_t x, std::uint32_t y, int s) {
  const auto alpha = [&] { return alpha_at(x, y) / 65535.0; };
  if (s >= kind.colours) {
    const std::uint16_t type = kind.extras[static_cast<std::size_t>(s - kind.colours)];
    // An unspecified sample of low values: taken for alpha, it brightened the colours most.
    return type == unspecified ? ((x * y * 7) % 300) / 65535.0 : alpha();
  }
  double v = colour_at(x, y, s) / 65535.0;
  // Premultiplied: the colour times the first alpha sample.
  const auto first_alpha = std::ranges::find_if(kind.extras, [](std::uint16_t t) { return t != unspecified; });
  if (first_alpha != kind.extras.end() && *first_alpha == associated) v *= alpha();
  return v;
}

struct Written {
  const Kind* kind;
  std::uint16_t bits;
  bool floating;
  const Layout* layout;
};

bool write_tiff(const std::string& path, const Written& w, bool predictor) {
  const Kind& kind = *w.kind;
  const int per_pixel = kind.colours + static_cast<int>(kind.extras.size());
  TIFF* tif = TIFFOpen(path.c_str(), w.layout->big_endian ? "wb" : "wl");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, per_pixel);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, w.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, w.floating ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, kind.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, w.layout->planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, w.layout->compression);
  if (predictor && w.bits >= 8) {
    TIFFSetField(tif, TIFFTAG_PREDICTOR, w.floating ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
  }
  if (!kind.extras.empty()) {
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(kind.extras.size()), kind.extras.data());
  }
  if (kind.palette) {
    const std::size_t n = std::size_t{1} << w.bits;
    std::vector<std::uint16_t> r(n), g(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
      r[i] = static_cast<std::uint16_t>(i * 65535 / (n - 1));
      g[i] = static_cast<std::uint16_t>((n - 1 - i) * 65535 / (n - 1));
      b[i] = static_cast<std::uint16_t>(i % 2 ? 60000 : 5000);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  const std::uint32_t piece_width = w.layout->tiled ? tile : width;
  const std::uint32_t piece_height = w.layout->tiled ? tile : 7;
  if (w.layout->tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, piece_height);
  }
  const int planes = w.layout->planar ? per_pixel : 1;
  const int in_pixel = w.layout->planar ? 1 : per_pixel;
  // One piece's samples packed as the file stores them, MSB first below 8 bits.
  const std::size_t row_bytes = (std::size_t{piece_width} * in_pixel * w.bits + 7) / 8;
  std::vector<std::uint8_t> piece(row_bytes * piece_height);
  const auto put = [&](std::size_t row, std::uint32_t column, int s, double v) {
    const std::size_t at = std::size_t{column} * in_pixel + static_cast<std::size_t>(s);
    std::uint8_t* bytes = piece.data() + row * row_bytes;
    if (w.floating) {
      const auto f = static_cast<float>(v);
      std::memcpy(bytes + at * 4, &f, 4);
    } else if (w.bits == 16) {
      const auto q = static_cast<std::uint16_t>(std::lround(v * 65535));
      std::memcpy(bytes + at * 2, &q, 2);
    } else {
      const auto q = static_cast<unsigned>(std::lround(v * ((1u << w.bits) - 1)));
      const std::size_t bit = at * w.bits;
      bytes[bit / 8] |= static_cast<std::uint8_t>(q << (8 - w.bits - bit % 8));
    }
  };
  bool ok = true;
  for (int plane = 0; plane < planes && ok; ++plane) {
    for (std::uint32_t y0 = 0; y0 < height && ok; y0 += piece_height) {
      for (std::uint32_t x0 = 0; x0 < width && ok; x0 += piece_width) {
        std::ranges::fill(piece, 0);
        for (std::uint32_t row = 0; row < piece_height; ++row) {
          for (std::uint32_t column = 0; column < piece_width; ++column) {
            // Past the picture's edge the tile holds samples too, as encoders leave them.
            const std::uint32_t x = std::min(x0 + column, width - 1), y = std::min(y0 + row, height - 1);
            for (int s = 0; s < in_pixel; ++s) {
              const int sample = w.layout->planar ? plane : s;
              double v = value_at(kind, x, y, sample);
              // Floating point past 0–1, which is clamped.
              if (w.floating && x == 2) v = y % 2 ? 1.5 : -0.25;
              put(row, column, s, v);
            }
          }
        }
        if (w.layout->tiled) {
          const std::uint32_t t = TIFFComputeTile(tif, x0, y0, 0, static_cast<std::uint16_t>(plane));
          ok = TIFFWriteEncodedTile(tif, t, piece.data(), static_cast<tmsize_t>(piece.size())) >= 0;
        } else {
          const std::uint32_t rows = std::min(piece_height, height - y0);
          const std::uint32_t s = TIFFComputeStrip(tif, y0, static_cast<std::uint16_t>(plane));
          ok = TIFFWriteEncodedStrip(tif, s, piece.data(), static_cast<tmsize_t>(row_bytes * rows)) >= 0;
        }
      }
    }
  }
  TIFFClose(tif);
  return ok;
}

// ImageMagick's decode, 8 bits a channel, of a picture of the test's size.
std::optional<kyr_core::Surface> magick(const std::string& path) {
  const auto rgba = test::run_tool("convert", {path + "[0]", "-depth", "8", "RGBA:-"});
  if (!rgba || rgba->size() != std::size_t{width} * height * 4) return std::nullopt;
  return surface_from_rgba8(*rgba, width, height);
}

// libtiff's tiff2rgba's decode of an opaque picture, as ImageMagick reads its output.
std::optional<kyr_core::Surface> tiff2rgba(const std::string& path) {
  const std::string out = path + ".rgba.tif";
  if (!test::run_tool("tiff2rgba", {path, out})) return std::nullopt;
  return magick(out);
}

bool has_unspecified(const Kind& kind) { return std::ranges::count(kind.extras, unspecified) != 0; }

// ImageMagick takes a picture's first extra sample for alpha whatever its
// type, and shows the colours as stored: where that sample is unspecified,
// its alpha is replaced by the picture's own, the next alpha sample or none.
void with_own_alpha(const Kind& kind, kyr_core::Surface& reference) {
  const bool alpha = std::ranges::count(kind.extras, straight) + std::ranges::count(kind.extras, associated) != 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      reference.row_mut(y)[x].a = alpha ? static_cast<std::uint8_t>(std::lround(alpha_at(x, y) * 255.0 / 65535)) : 255;
    }
  }
}

// Where the two differ by more than 1, the first such pixel and the count.
std::string differences(const kyr_core::Surface& got, const kyr_core::Surface& expected) {
  int count = 0, worst = 0;
  std::string first;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const kyr_core::ColorBgra p = got.at(x, y), q = expected.at(x, y);
      const int d = std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)});
      if (d <= 1) continue;
      if (count++ == 0) {
        first = "first at " + std::to_string(x) + ", " + std::to_string(y) + ": " + std::to_string(p.r) + " " +
                std::to_string(p.g) + " " + std::to_string(p.b) + " " + std::to_string(p.a) + " for " +
                std::to_string(q.r) + " " + std::to_string(q.g) + " " + std::to_string(q.b) + " " + std::to_string(q.a);
      }
      worst = std::max(worst, d);
    }
  }
  if (count == 0) return {};
  return std::to_string(count) + " pixels off, by up to " + std::to_string(worst) + "; " + first;
}

const std::vector<Kind> kinds{
    {"gray", PHOTOMETRIC_MINISBLACK, 1, {}, {1, 2, 4, 8, 16}},
    {"min_is_white", PHOTOMETRIC_MINISWHITE, 1, {}, {1, 8, 16}},
    {"min_is_white_4bit", PHOTOMETRIC_MINISWHITE, 1, {}, {4}, false, Reference::tiff2rgba},
    {"gray_alpha", PHOTOMETRIC_MINISBLACK, 1, {straight}},
    {"gray_premultiplied", PHOTOMETRIC_MINISBLACK, 1, {associated}},
    {"gray_unspecified", PHOTOMETRIC_MINISBLACK, 1, {unspecified}},
    {"rgb", PHOTOMETRIC_RGB, 3},
    {"rgba", PHOTOMETRIC_RGB, 3, {straight}},
    {"rgba_premultiplied", PHOTOMETRIC_RGB, 3, {associated}},
    {"rgb_unspecified", PHOTOMETRIC_RGB, 3, {unspecified}},
    {"rgb_unspecified_then_alpha", PHOTOMETRIC_RGB, 3, {unspecified, straight}},
    {"cmyk", PHOTOMETRIC_SEPARATED, 4},
    {"cmyk_alpha", PHOTOMETRIC_SEPARATED, 4, {straight}},
    {"cmyk_premultiplied", PHOTOMETRIC_SEPARATED, 4, {associated}},
    {"palette", PHOTOMETRIC_PALETTE, 1, {}, {1, 2, 4, 8}, true},
};

// Each kind at each depth in each layout reads as ImageMagick (or
// tiff2rgba) reads the same file, within 1. Among them the faults this
// reader had: 16-bit gray tiles that the picture's right edge cuts, 16-bit
// premultiplied alpha, CMYK's alpha, unspecified extra samples, and 16-bit
// and planar CMYK with alpha refused.
TEST(TiffKinds, EveryKindAndLayoutReadsAsImageMagickReadsIt) {
  KYR_REQUIRE_TOOL("convert");
  KYR_REQUIRE_TOOL("tiff2rgba");
  ScratchDir dir;
  int compared = 0;
  for (const Kind& kind : kinds) {
    for (const std::uint16_t bits : kind.depths) {
      for (const Layout& layout : layouts) {
        // One sample a pixel has no planes to tell apart.
        if (layout.planar && kind.colours + kind.extras.size() == 1) continue;
        const Written w{&kind, bits, false, &layout};
        const std::string name = std::string(kind.name) + "_" + std::to_string(bits) + "_" + layout.name;
        SCOPED_TRACE(name);
        const std::string path = (dir / (name + ".tif")).string();
        ASSERT_TRUE(write_tiff(path, w, layout.predictor));
        // ImageMagick reads planar gray as opaque and drops its extra
        // samples: such a file reads as ImageMagick reads its contiguous
        // twin, written first.
        const std::string twin = std::string(kind.name) + "_" + std::to_string(bits) + "_" + layouts[0].name;
        const std::string reference = layout.planar && kind.colours == 1 ? (dir / (twin + ".tif")).string() : path;
        auto expected = kind.reference == Reference::tiff2rgba ? tiff2rgba(reference) : magick(reference);
        ASSERT_TRUE(expected) << "the reference could not decode " << name;
        if (has_unspecified(kind)) with_own_alpha(kind, *expected);
        const Decoded got = decode_tiff(test::read_file(path));
        if (!got) {
          ADD_FAILURE() << got.error().message();
          continue;
        }
        EXPECT_EQ(differences(*got, *expected), "");
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 90);
}

// 32-bit floating point, gray and RGB, with and without premultiplied
// alpha, in every layout, with no predictor and with the floating-point
// one: 0–1 maps linearly onto 0–255, as ImageMagick reads it, what lies
// outside clamped. ImageMagick does not read the floating-point predictor,
// so each such file is read against its twin without it.
TEST(TiffKinds, FloatingPointReadsAsImageMagickReadsIt) {
  KYR_REQUIRE_TOOL("convert");
  const Kind float_kinds[] = {
      {"gray", PHOTOMETRIC_MINISBLACK, 1},
      {"rgb", PHOTOMETRIC_RGB, 3},
      {"rgba_premultiplied", PHOTOMETRIC_RGB, 3, {associated}},
      {"cmyk_alpha", PHOTOMETRIC_SEPARATED, 4, {straight}},
      {"cmyk_premultiplied", PHOTOMETRIC_SEPARATED, 4, {associated}},
  };
  ScratchDir dir;
  for (const Kind& kind : float_kinds) {
    for (const Layout& layout : layouts) {
      if (layout.planar && kind.colours + kind.extras.size() == 1) continue;
      const Written w{&kind, 32, true, &layout};
      const std::string name = std::string(kind.name) + "_float_" + layout.name;
      SCOPED_TRACE(name);
      const std::string plain = (dir / (name + ".tif")).string();
      const std::string predicted = (dir / (name + "_predictor.tif")).string();
      ASSERT_TRUE(write_tiff(plain, w, false));
      ASSERT_TRUE(write_tiff(predicted, w, true));
      const auto expected = magick(plain);
      ASSERT_TRUE(expected) << "ImageMagick could not decode " << name;
      // This libtiff writes the floating-point predictor's bytes to a
      // big-endian file least significant first, and reads them back
      // (rightly) as other numbers.
      std::vector<std::string> paths{plain};
      if (!layout.big_endian) paths.push_back(predicted);
      for (const std::string& path : paths) {
        const Decoded got = decode_tiff(test::read_file(path));
        if (!got) {
          ADD_FAILURE() << path << ": " << got.error().message();
          continue;
        }
        EXPECT_EQ(differences(*got, *expected), "") << path;
      }
    }
  }
}

// The 16-bit gray ramp of the report, 400 × 20 in tiles of 256 × 16, made
// by tiffcp from ImageMagick's strips: the tiles read as the strips do,
// where 2,592 pixels of the tiles' cut column came out garbled.
TEST(TiffKinds, SixteenBitGrayTilesCutByTheEdgeReadAsItsStrips) {
  KYR_REQUIRE_TOOL("convert");
  KYR_REQUIRE_TOOL("tiffcp");
  ScratchDir dir;
  const std::string strips = (dir / "strips.tif").string();
  ASSERT_TRUE(test::run_ok("convert", {"-size", "20x400", "gradient:", "-rotate", "90", "-depth", "16", strips}));
  for (const char* separate : {"contig", "separate"}) {
    SCOPED_TRACE(separate);
    const std::string tiles = (dir / "tiles.tif").string();
    ASSERT_TRUE(test::run_ok("tiffcp", {"-t", "-w", "256", "-l", "16", "-c", "zip", "-p", separate, strips, tiles}));
    const Decoded expected = decode_tiff(test::read_file(strips));
    const Decoded got = decode_tiff(test::read_file(tiles));
    ASSERT_TRUE(expected && got);
    ASSERT_EQ(expected->width(), 400u);
    EXPECT_EQ(test::max_channel_difference(*got, *expected), 0);
  }
}

// YCbCr as stored, its chroma shared by each 2 × 2 block, written in strips
// or in tiles: libtiff's routines convert it a block at a time, and the
// reader hands them a whole tile.
bool write_subsampled_ycbcr(const std::string& path, bool tiled) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
  const std::uint32_t piece_width = tiled ? tile : width, piece_height = tiled ? tile : 8;
  if (tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, piece_height);
  }
  const std::uint32_t blocks_across = (piece_width + 1) / 2, blocks_down = (piece_height + 1) / 2;
  bool ok = true;
  for (std::uint32_t y0 = 0; y0 < height && ok; y0 += piece_height) {
    for (std::uint32_t x0 = 0; x0 < width && ok; x0 += piece_width) {
      std::vector<std::uint8_t> piece;
      for (std::uint32_t by = 0; by < blocks_down; ++by) {
        for (std::uint32_t bx = 0; bx < blocks_across; ++bx) {
          const std::uint32_t x = x0 + 2 * bx, y = y0 + 2 * by;
          for (std::uint32_t i = 0; i < 4; ++i)
            piece.push_back(static_cast<std::uint8_t>(40 + (x + i % 2) * 4 + (y + i / 2) * 3));
          piece.push_back(static_cast<std::uint8_t>(128 + (x * 3) % 60 - 30));
          piece.push_back(static_cast<std::uint8_t>(128 + (y * 5) % 50 - 25));
        }
      }
      if (tiled) {
        ok = TIFFWriteRawTile(tif, TIFFComputeTile(tif, x0, y0, 0, 0), piece.data(),
                              static_cast<tmsize_t>(piece.size())) >= 0;
      } else {
        const std::uint32_t rows = std::min(piece_height, height - y0);
        piece.resize(std::size_t{blocks_across} * ((rows + 1) / 2) * 6);
        ok = TIFFWriteRawStrip(tif, TIFFComputeStrip(tif, y0, 0), piece.data(), static_cast<tmsize_t>(piece.size())) >=
             0;
      }
    }
  }
  TIFFClose(tif);
  return ok;
}

// Subsampled YCbCr, in strips and in tiles that the picture's edges cut,
// reads as tiff2rgba reads the strips (ImageMagick's colours are far off:
// 0, 129, 0 for the BT.601 colour 5, 68, 0).
TEST(TiffKinds, SubsampledYCbCrReadsAsTiff2rgbaReadsIt) {
  KYR_REQUIRE_TOOL("convert");
  KYR_REQUIRE_TOOL("tiff2rgba");
  ScratchDir dir;
  const std::string strips = (dir / "strips.tif").string(), tiles = (dir / "tiles.tif").string();
  ASSERT_TRUE(write_subsampled_ycbcr(strips, false));
  ASSERT_TRUE(write_subsampled_ycbcr(tiles, true));
  const auto expected = tiff2rgba(strips);
  ASSERT_TRUE(expected);
  for (const std::string& path : {strips, tiles}) {
    const Decoded got = decode_tiff(test::read_file(path));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(differences(*got, *expected), "") << path;
  }
}

// JPEG-compressed YCbCr, which libtiff's decoder turns into RGB, in strips
// and in tiles that the picture's edges cut, as tiffcp writes it.
TEST(TiffKinds, JpegYCbCrReadsAsImageMagickReadsIt) {
  KYR_REQUIRE_TOOL("convert");
  KYR_REQUIRE_TOOL("tiffcp");
  ScratchDir dir;
  test::write_source_pam(dir / "src.pam", width, height, false);
  ASSERT_TRUE(test::run_ok("convert", {(dir / "src.pam").string(), "-compress", "none", (dir / "src.tif").string()}));
  const std::vector<std::string> layouts[] = {{"-r", "16"}, {"-t", "-w", "16", "-l", "16"}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout[0]);
    std::vector<std::string> args{"-c", "jpeg"};
    args.insert(args.end(), layout.begin(), layout.end());
    args.push_back((dir / "src.tif").string());
    args.push_back((dir / "x.tif").string());
    ASSERT_TRUE(test::run_ok("tiffcp", args));
    const auto expected = magick((dir / "x.tif").string());
    ASSERT_TRUE(expected);
    const Decoded got = decode_tiff(test::read_file(dir / "x.tif"));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(differences(*got, *expected), "");
  }
}

// A TIFF made by libtiff with the fields given, its samples all zero.
struct Refused {
  const char* name;
  std::uint16_t photometric;
  std::uint16_t per_pixel;
  std::uint16_t bits;
  std::uint16_t format;
  std::string message;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t inkset = INKSET_CMYK;
};

bool write_plain_tiff(const std::string& path, const Refused& r) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, r.per_pixel);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, r.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, r.format);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, r.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, r.planar);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
  if (r.photometric == PHOTOMETRIC_SEPARATED) {
    TIFFSetField(tif, TIFFTAG_INKSET, r.inkset);
    if (r.inkset != INKSET_CMYK) TIFFSetField(tif, TIFFTAG_NUMBEROFINKS, r.per_pixel);
  }
  if (r.photometric == PHOTOMETRIC_PALETTE) {
    std::vector<std::uint16_t> map(std::size_t{1} << r.bits);
    TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
  }
  const int planes = r.planar == PLANARCONFIG_SEPARATE ? r.per_pixel : 1;
  std::vector<std::uint8_t> strip(static_cast<std::size_t>(TIFFStripSize(tif)));
  bool ok = true;
  for (int plane = 0; plane < planes && ok; ++plane) {
    ok = TIFFWriteEncodedStrip(tif, static_cast<std::uint32_t>(plane), strip.data(),
                               static_cast<tmsize_t>(strip.size())) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

// The kinds still not read name the property that is not, where they said
// only that the file stored its picture in a way the reader does not open.
TEST(TiffKinds, KindsNotReadSayWhichPropertyIsNot) {
  const std::string prefix = "Format error decoding TIFF: ";
  const Refused cases[] = {
      {"gray_32bit_whole", PHOTOMETRIC_MINISBLACK, 1, 32, SAMPLEFORMAT_UINT,
       "32-bit whole-number samples are not read"},
      {"rgb_12bit", PHOTOMETRIC_RGB, 3, 12, SAMPLEFORMAT_UINT, "12-bit whole-number samples are not read"},
      {"gray_64bit_float", PHOTOMETRIC_MINISBLACK, 1, 64, SAMPLEFORMAT_IEEEFP,
       "64-bit floating-point samples are not read"},
      {"rgb_16bit_float", PHOTOMETRIC_RGB, 3, 16, SAMPLEFORMAT_IEEEFP, "16-bit floating-point samples are not read"},
      {"cielab_float", PHOTOMETRIC_CIELAB, 3, 32, SAMPLEFORMAT_IEEEFP,
       "floating-point samples in CIE L*a*b* are not read"},
      {"ycbcr_16bit", PHOTOMETRIC_YCBCR, 3, 16, SAMPLEFORMAT_UINT, "16-bit samples in YCbCr are not read"},
      {"cielab_16bit_planar", PHOTOMETRIC_CIELAB, 3, 16, SAMPLEFORMAT_UINT,
       "16-bit samples in planar CIE L*a*b* are not read", PLANARCONFIG_SEPARATE},
      {"cmyk_4bit", PHOTOMETRIC_SEPARATED, 4, 4, SAMPLEFORMAT_UINT, "4-bit samples in CMYK are not read"},
      {"three_inks", PHOTOMETRIC_SEPARATED, 3, 8, SAMPLEFORMAT_UINT,
       "inks other than cyan, magenta, yellow and black are not read", PLANARCONFIG_CONTIG, INKSET_MULTIINK},
      {"palette_16bit", PHOTOMETRIC_PALETTE, 1, 16, SAMPLEFORMAT_UINT, "16-bit palette indices are not read"},
      {"rgb_of_two_samples", PHOTOMETRIC_RGB, 2, 8, SAMPLEFORMAT_UINT,
       "the file is damaged: its RGB picture has 2 samples a pixel"},
      {"mask", PHOTOMETRIC_MASK, 1, 1, SAMPLEFORMAT_UINT, "transparency masks are not read"},
      {"sensor_data", PHOTOMETRIC_CFA, 1, 8, SAMPLEFORMAT_UINT, "raw camera sensor data is not read"},
      {"unknown_colour_model", 99, 1, 8, SAMPLEFORMAT_UINT, "the colour model numbered 99 is not read"},
  };
  ScratchDir dir;
  for (const Refused& r : cases) {
    SCOPED_TRACE(r.name);
    const std::string path = (dir / (std::string(r.name) + ".tif")).string();
    ASSERT_TRUE(write_plain_tiff(path, r));
    const Decoded got = decode_tiff(test::read_file(path));
    if (got) {
      ADD_FAILURE() << "read";
      continue;
    }
    EXPECT_EQ(got.error().message(), prefix + r.message);
  }
  // A compression libtiff was built without, its number put in a plain file's tag.
  const std::string path = (dir / "jpeg2000.tif").string();
  ASSERT_TRUE(write_plain_tiff(path, {"jpeg2000", PHOTOMETRIC_RGB, 3, 8, SAMPLEFORMAT_UINT, ""}));
  std::vector<std::uint8_t> bytes = test::read_file(path);
  const auto le = [&](std::size_t at) { return bytes.at(at) | bytes.at(at + 1) << 8; };
  const std::size_t ifd = bytes.at(4) | bytes.at(5) << 8 | bytes.at(6) << 16 | std::size_t{bytes.at(7)} << 24;
  bool patched = false;
  for (int i = 0, n = le(ifd); i < n; ++i) {
    const std::size_t entry = ifd + 2 + 12 * static_cast<std::size_t>(i);
    if (le(entry) != TIFFTAG_COMPRESSION) continue;
    bytes.at(entry + 8) = COMPRESSION_JP2000 & 0xFF;
    bytes.at(entry + 9) = COMPRESSION_JP2000 >> 8;
    patched = true;
  }
  ASSERT_TRUE(patched);
  const Decoded got = decode_tiff(bytes);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), prefix + "JPEG 2000 compression is not read");
}

}  // namespace kinds
}  // namespace
}  // namespace kyr_io
