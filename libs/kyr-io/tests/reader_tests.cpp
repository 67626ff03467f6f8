// Every flat reader and the JPEG XL import against files written by real
// programs, compared with what a reference decoder makes of the same file.

#include <gtest/gtest.h>

#include <algorithm>

#include "io_test_support.hpp"
#include "kyr_io/open.hpp"

namespace kyr_io {
namespace {

using test::ScratchDir;

// One program run. "@name" inside an argument stands for the file `name` in
// the scratch folder; with `stdout_to` the program's output is that file.
struct Step {
  std::string tool;
  std::vector<std::string> args;
  std::string stdout_to = {};
};

struct ReaderCase {
  std::string name;
  std::vector<Step> steps;
  // The file opened by us.
  std::string file;
  // The file the reference decoder (ImageMagick) reads for the expected pixels.
  std::string reference;
  // Largest channel difference allowed: only where lossy decoders differ.
  int tolerance = 0;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

std::string expand(const std::string& arg, const ScratchDir& dir) {
  const std::size_t at = arg.find('@');
  if (at == std::string::npos) return arg;
  return arg.substr(0, at) + (dir / arg.substr(at + 1)).string();
}

// The sources every case starts from: a 67 × 45 picture with gradients and
// edges, with and without an alpha ramp, and a second frame.
bool make_sources(const ScratchDir& dir) {
  test::write_source_pam(dir / "src.pam", 67, 45, false);
  test::write_source_pam(dir / "srca.pam", 67, 45, true);
  // Without colour chunks the encoders assume sRGB, which is what the readers deliver.
  const std::string plain = "png:exclude-chunk=gAMA,cHRM,sRGB,bKGD,tIME,tEXt,zTXt";
  return test::run_ok("convert", {expand("@src.pam", dir), "-define", plain, expand("@src.png", dir)}) &&
         test::run_ok("convert", {expand("@srca.pam", dir), "-define", plain, "PNG32:" + expand("@srca.png", dir)}) &&
         test::run_ok("convert", {expand("@src.pam", dir), "-negate", "-define", plain, expand("@srcneg.png", dir)}) &&
         test::run_ok("convert",
                      {expand("@src.pam", dir), "-colorspace", "gray", "-define", plain, expand("@gray.png", dir)});
}

// cjpeg with the sampling factors of each component, djpeg's decode as the reference.
std::vector<Step> jpeg_sampling_steps(const std::string& factors, bool progressive = false) {
  std::vector<std::string> encode{"-sample", factors, "-outfile", "@x.jpg", "@src.ppm"};
  if (progressive) encode.insert(encode.begin(), "-progressive");
  return {{"convert", {"@src.png", "@src.ppm"}}, {"cjpeg", encode}, {"djpeg", {"-outfile", "@ref.ppm", "@x.jpg"}}};
}

class FlatReader : public testing::TestWithParam<ReaderCase> {};

TEST_P(FlatReader, DecodesThePixelsTheReferenceDecodes) {
  const ReaderCase& c = GetParam();
  KYR_REQUIRE_TOOL("convert");
  KYR_REQUIRE_TOOL("identify");
  for (const Step& step : c.steps) {
    if (!test::find_tool(step.tool)) GTEST_SKIP() << step.tool << " is not installed";
  }
  ScratchDir dir;
  ASSERT_TRUE(make_sources(dir));
  for (const Step& step : c.steps) {
    std::vector<std::string> args;
    for (const auto& a : step.args) args.push_back(expand(a, dir));
    const auto output = test::run_tool(step.tool, args);
    ASSERT_TRUE(output) << step.tool << " failed in " << c.name;
    if (!step.stdout_to.empty()) test::write_file(dir / step.stdout_to, *output);
  }
  const auto expected = test::magick_decode(dir / c.reference);
  ASSERT_TRUE(expected) << "ImageMagick could not decode " << c.reference;

  auto loaded = open_image_file(dir / c.file);
  ASSERT_TRUE(loaded) << loaded.error().message();
  const kyr_doc::Document& doc = loaded->document;
  ASSERT_EQ(doc.layers.size(), 1u);
  EXPECT_EQ(doc.layers[0].properties.name, "Background");
  EXPECT_TRUE(doc.layers[0].properties.is_background);
  EXPECT_EQ(doc.dpi, 96.0);
  EXPECT_TRUE(loaded->warnings.empty());
  const auto& pixels = std::get<kyr_doc::Layer::Raster>(doc.layers[0].content).pixels;
  EXPECT_LE(test::max_channel_difference(pixels, *expected), c.tolerance);
}

const std::vector<ReaderCase> reader_cases{
    // PNG: every bit depth and colour type, palette with tRNS, Adam7.
    {"png_gray_1bit",
     {{"convert", {"@src.pam", "-monochrome", "-define", "png:bit-depth=1", "-define", "png:color-type=0", "@x.png"}}},
     "x.png",
     "x.png"},
    {"png_gray_2bit",
     {{"convert", {"@gray.png", "-depth", "2", "-define", "png:bit-depth=2", "-define", "png:color-type=0", "@x.png"}}},
     "x.png",
     "x.png"},
    {"png_gray_4bit",
     {{"convert", {"@gray.png", "-depth", "4", "-define", "png:bit-depth=4", "-define", "png:color-type=0", "@x.png"}}},
     "x.png",
     "x.png"},
    {"png_gray_8bit", {{"convert", {"@gray.png", "-define", "png:color-type=0", "@x.png"}}}, "x.png", "x.png"},
    {"png_gray_alpha",
     {{"convert", {"@srca.png", "-colorspace", "gray", "-define", "png:color-type=4", "@x.png"}}},
     "x.png",
     "x.png"},
    {"png_rgba_16bit", {{"convert", {"@srca.png", "-depth", "16", "PNG64:@x.png"}}}, "x.png", "x.png"},
    {"png_rgb_16bit", {{"convert", {"@src.png", "-depth", "16", "PNG48:@x.png"}}}, "x.png", "x.png"},
    {"png_palette_trns",
     {{"convert", {"@srca.png", "-channel", "A", "-threshold", "50%", "+channel", "-colors", "64", "PNG8:@x.png"}}},
     "x.png",
     "x.png"},
    {"png_interlaced", {{"convert", {"@srca.png", "-interlace", "PNG", "PNG32:@x.png"}}}, "x.png", "x.png"},
    {"png_named_jpg", {{"convert", {"@srca.png", "PNG32:@photo.jpg"}}}, "photo.jpg", "photo.jpg"},
    // JPEG: progressive, gray, subsampled, CMYK.
    {"jpeg_progressive",
     {{"convert", {"@src.png", "-quality", "90", "-interlace", "JPEG", "@x.jpg"}}},
     "x.jpg",
     "x.jpg",
     1},
    {"jpeg_gray", {{"convert", {"@gray.png", "-quality", "90", "@x.jpg"}}}, "x.jpg", "x.jpg", 1},
    {"jpeg_420",
     {{"convert", {"@src.png", "-quality", "80", "-sampling-factor", "2x2", "@x.jpg"}}},
     "x.jpg",
     "x.jpg",
     1},
    {"jpeg_cmyk", {{"convert", {"@src.png", "-colorspace", "cmyk", "-quality", "95", "@x.jpg"}}}, "x.jpg", "x.jpg", 2},
    // JPEG sampling layouts made by cjpeg and decoded by djpeg: the common
    // 4:2:0, and layouts outside the named subsamplings (mixed chroma factors,
    // chroma denser than luma, 4:1:0, a factor of 3) that TurboJPEG cannot name.
    {"jpeg_djpeg_420", jpeg_sampling_steps("2x2,1x1,1x1"), "x.jpg", "ref.ppm"},
    {"jpeg_sampling_mixed_chroma", jpeg_sampling_steps("2x2,2x1,1x2"), "x.jpg", "ref.ppm"},
    {"jpeg_sampling_mixed_chroma_progressive", jpeg_sampling_steps("2x2,2x1,1x2", true), "x.jpg", "ref.ppm"},
    {"jpeg_sampling_chroma_denser", jpeg_sampling_steps("1x1,2x2,2x2"), "x.jpg", "ref.ppm"},
    {"jpeg_sampling_410", jpeg_sampling_steps("4x2,1x1,1x1"), "x.jpg", "ref.ppm"},
    {"jpeg_sampling_3x1", jpeg_sampling_steps("3x1,1x1,1x1"), "x.jpg", "ref.ppm"},
    // A CMYK file whose sampling TurboJPEG cannot name either.
    {"jpeg_cmyk_mixed_sampling",
     {{"convert",
       {"@src.png", "-colorspace", "cmyk", "-quality", "95", "-sampling-factor", "2x2,2x1,1x2,1x1", "@x.jpg"}}},
     "x.jpg",
     "x.jpg",
     2},
    // GIF: the first frame of an animation; interlaced with transparency.
    {"gif_animated", {{"convert", {"-delay", "10", "@src.png", "@srcneg.png", "@x.gif"}}}, "x.gif", "x.gif"},
    {"gif_interlaced_transparent",
     {{"convert", {"@srca.png", "-channel", "A", "-threshold", "50%", "+channel", "-interlace", "GIF", "@x.gif"}}},
     "x.gif",
     "x.gif"},
    // TIFF: first page, tiles, 16 bits, gray with alpha, planes, JPEG, palette, bilevel.
    {"tiff_multipage", {{"convert", {"@srca.png", "@srcneg.png", "@x.tif"}}}, "x.tif", "x.tif"},
    {"tiff_tiled",
     {{"convert", {"@srca.png", "@in.tif"}}, {"tiffcp", {"-t", "-w", "16", "-l", "16", "@in.tif", "@x.tif"}}},
     "x.tif",
     "x.tif"},
    {"tiff_16bit_alpha", {{"convert", {"@srca.png", "-depth", "16", "@x.tif"}}}, "x.tif", "x.tif"},
    {"tiff_gray_alpha", {{"convert", {"@srca.png", "-colorspace", "gray", "@x.tif"}}}, "x.tif", "x.tif"},
    {"tiff_planar_lzw",
     {{"convert", {"@srca.png", "-compress", "lzw", "-interlace", "plane", "@x.tif"}}},
     "x.tif",
     "x.tif"},
    {"tiff_jpeg", {{"convert", {"@src.png", "-compress", "jpeg", "@x.tif"}}}, "x.tif", "x.tif", 3},
    // libtiff narrows the 16-bit colour map by dropping the low byte, ImageMagick rounds.
    {"tiff_palette", {{"convert", {"@src.png", "-colors", "16", "-type", "palette", "@x.tif"}}}, "x.tif", "x.tif", 1},
    {"tiff_bilevel", {{"convert", {"@src.png", "-monochrome", "-compress", "group4", "@x.tif"}}}, "x.tif", "x.tif"},
    // WebP: lossless with alpha, lossy, an animation's first frame.
    {"webp_lossless_alpha",
     {{"cwebp", {"-quiet", "-lossless", "-exact", "@srca.png", "-o", "@x.webp"}}},
     "x.webp",
     "srca.png"},
    {"webp_lossy",
     {{"cwebp", {"-quiet", "-q", "80", "@src.png", "-o", "@x.webp"}},
      {"dwebp", {"-quiet", "@x.webp", "-o", "@ref.png"}}},
     "x.webp",
     "ref.png"},
    {"webp_animated", {{"img2webp", {"-lossless", "@src.png", "@srcneg.png", "-o", "@x.webp"}}}, "x.webp", "src.png"},
    // AVIF: 8, 10 and 12 bits, 4:4:4 and 4:2:0, decoded by avifdec for the
    // reference. Where a 10-bit picture has alpha avifdec takes libyuv's
    // fast path, 2 levels off the exact conversion the reader makes.
    {"avif_8bit_alpha",
     {{"avifenc", {"-d", "8", "@srca.png", "@x.avif"}}, {"avifdec", {"-d", "8", "@x.avif", "@ref.png"}}},
     "x.avif",
     "ref.png"},
    {"avif_8bit_420",
     {{"avifenc", {"-d", "8", "-y", "420", "@src.png", "@x.avif"}}, {"avifdec", {"-d", "8", "@x.avif", "@ref.png"}}},
     "x.avif",
     "ref.png"},
    {"avif_10bit",
     {{"avifenc", {"-d", "10", "@src.png", "@x.avif"}}, {"avifdec", {"-d", "8", "@x.avif", "@ref.png"}}},
     "x.avif",
     "ref.png"},
    {"avif_10bit_420",
     {{"avifenc", {"-d", "10", "-y", "420", "@src.png", "@x.avif"}}, {"avifdec", {"-d", "8", "@x.avif", "@ref.png"}}},
     "x.avif",
     "ref.png"},
    {"avif_10bit_alpha",
     {{"avifenc", {"-d", "10", "@srca.png", "@x.avif"}}, {"avifdec", {"-d", "8", "@x.avif", "@ref.png"}}},
     "x.avif",
     "ref.png",
     2},
    {"avif_12bit_alpha",
     {{"avifenc", {"-d", "12", "@srca.png", "@x.avif"}}, {"avifdec", {"-d", "8", "@x.avif", "@ref.png"}}},
     "x.avif",
     "ref.png"},
    // BMP: 1, 4, 8, 24 and 32 bits, and RLE8.
    {"bmp_1bit", {{"convert", {"@src.png", "-monochrome", "BMP3:@x.bmp"}}}, "x.bmp", "x.bmp"},
    {"bmp_4bit", {{"convert", {"@src.png", "-colors", "16", "-type", "palette", "BMP3:@x.bmp"}}}, "x.bmp", "x.bmp"},
    {"bmp_8bit", {{"convert", {"@src.png", "-colors", "200", "-type", "palette", "BMP3:@x.bmp"}}}, "x.bmp", "x.bmp"},
    {"bmp_24bit", {{"convert", {"@src.png", "BMP3:@x.bmp"}}}, "x.bmp", "x.bmp"},
    {"bmp_32bit_alpha", {{"convert", {"@srca.png", "BMP:@x.bmp"}}}, "x.bmp", "x.bmp"},
    {"bmp_rle8",
     {{"convert", {"@src.png", "-colors", "200", "-type", "palette", "-compress", "RLE", "BMP3:@x.bmp"}}},
     "x.bmp",
     "x.bmp"},
    // TGA with and without RLE; no signature, so the extension decides. The
    // reference is netpbm's reader: this ImageMagick reads TGA rows in the
    // wrong order.
    {"tga_raw_alpha",
     {{"convert", {"@srca.png", "-compress", "none", "@x.tga"}},
      {"tgatoppm", {"-alphaout=@alpha.pgm", "@x.tga"}, "rgb.ppm"},
      {"convert",
       {"@rgb.ppm", "@alpha.pgm", "-alpha", "off", "-compose", "CopyOpacity", "-composite", "PNG32:@ref.png"}}},
     "x.tga",
     "ref.png"},
    {"tga_rle_alpha",
     {{"convert", {"@srca.png", "-compress", "RLE", "@x.tga"}},
      {"tgatoppm", {"-alphaout=@alpha.pgm", "@x.tga"}, "rgb.ppm"},
      {"convert",
       {"@rgb.ppm", "@alpha.pgm", "-alpha", "off", "-compose", "CopyOpacity", "-composite", "PNG32:@ref.png"}}},
     "x.tga",
     "ref.png"},
    {"tga_rle_rgb",
     {{"convert", {"@src.png", "@src.ppm"}}, {"ppmtotga", {"-rgb", "@src.ppm"}, "x.tga"}},
     "x.tga",
     "src.ppm"},
    {"tga_raw_rgb",
     {{"convert", {"@src.png", "@src.ppm"}}, {"ppmtotga", {"-rgb", "-norle", "@src.ppm"}, "x.tga"}},
     "x.tga",
     "src.ppm"},
    {"tga_colormapped",
     {{"convert", {"@src.png", "-colors", "50", "@few.ppm"}}, {"ppmtotga", {"-cmap", "@few.ppm"}, "x.tga"}},
     "x.tga",
     "few.ppm"},
    // ICO: a PNG entry (the largest) and BMP entries.
    {"ico_png_entry",
     {{"convert", {"@srca.png", "-resize", "256x256!", "PNG32:@big.png"}},
      {"convert", {"@srca.png", "-resize", "32x32!", "PNG32:@small.png"}},
      {"convert", {"@small.png", "@big.png", "@x.ico"}}},
     "x.ico",
     "big.png"},
    {"ico_bmp_entries",
     {{"convert", {"@srca.png", "-resize", "32x32!", "PNG32:@a.png"}},
      {"convert", {"@srca.png", "-resize", "16x16!", "PNG32:@b.png"}},
      {"convert", {"@b.png", "@a.png", "@x.ico"}}},
     "x.ico",
     "a.png"},
    {"ico_paletted_with_mask",
     {{"convert", {"@src.png", "-resize", "32x32!", "-colors", "12", "@p.ppm"}},
      {"convert", {"@srca.png", "-resize", "32x32!", "-alpha", "extract", "-threshold", "50%", "@m.pgm"}},
      {"ppmtowinicon", {"-andpgms", "@p.ppm", "@m.pgm", "-output", "@x.ico"}}},
     "x.ico",
     "x.ico"},
    // Netpbm: PAM with alpha, 16 bits, plain forms, bitmaps, an odd maximum.
    {"pam_alpha", {{"convert", {"@srca.png", "@x.pam"}}}, "x.pam", "x.pam"},
    {"ppm_raw_8bit", {{"convert", {"@src.png", "@x.ppm"}}}, "x.ppm", "x.ppm"},
    {"pgm_raw_8bit", {{"convert", {"@gray.png", "@x.pgm"}}}, "x.pgm", "x.pgm"},
    {"ppm_16bit", {{"convert", {"@src.png", "-depth", "16", "@x.ppm"}}}, "x.ppm", "x.ppm"},
    {"ppm_plain", {{"convert", {"@src.png", "-compress", "none", "@x.ppm"}}}, "x.ppm", "x.ppm"},
    {"pgm_plain", {{"convert", {"@gray.png", "-compress", "none", "@x.pgm"}}}, "x.pgm", "x.pgm"},
    {"pbm_raw", {{"convert", {"@src.png", "-monochrome", "@x.pbm"}}}, "x.pbm", "x.pbm"},
    {"pbm_plain", {{"convert", {"@src.png", "-monochrome", "-compress", "none", "@x.pbm"}}}, "x.pbm", "x.pbm"},
    {"pgm_maxval_15",
     {{"convert", {"@gray.png", "@g.pgm"}}, {"pamdepth", {"15", "@g.pgm"}, "x.pgm"}},
     "x.pgm",
     "x.pgm"},
    // JPEG XL: lossless with alpha, lossy, gray, an animation's first frame.
    {"jxl_lossless_alpha",
     {{"cjxl", {"@srca.png", "@x.jxl", "-d", "0", "--quiet"}}, {"djxl", {"@x.jxl", "@ref.png", "--quiet"}}},
     "x.jxl",
     "srca.png"},
    {"jxl_lossy",
     {{"cjxl", {"@src.png", "@x.jxl", "-d", "1", "--quiet"}}, {"djxl", {"@x.jxl", "@ref.png", "--quiet"}}},
     "x.jxl",
     "ref.png",
     2},
    {"jxl_gray", {{"cjxl", {"@gray.png", "@x.jxl", "-d", "0", "--quiet"}}}, "x.jxl", "gray.png"},
    {"jxl_animated",
     {{"convert", {"-delay", "10", "@src.png", "@srcneg.png", "@a.gif"}},
      {"cjxl", {"@a.gif", "@x.jxl", "-d", "0", "--quiet"}}},
     "x.jxl",
     "a.gif"},
};

INSTANTIATE_TEST_SUITE_P(Files, FlatReader, testing::ValuesIn(reader_cases),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

// A one-entry icon of a bare DIB: the picture's rows bottom-up at 24 or 32
// bits (the alpha bytes as the picture has them), then, when asked, an AND
// mask that cuts out a diagonal pattern.
std::vector<std::uint8_t> dib_icon(const kyr_core::Surface& picture, std::uint16_t bits, bool mask = true) {
  const std::uint32_t width = picture.width(), height = picture.height();
  std::vector<std::uint8_t> data;
  for (std::uint32_t y = height; y-- > 0;) {
    for (const kyr_core::ColorBgra p : picture.row(y)) {
      data.insert(data.end(), {p.b, p.g, p.r});
      if (bits == 32) data.push_back(p.a);
    }
    data.resize((data.size() + 3) / 4 * 4);
  }
  for (std::uint32_t y = height; mask && y-- > 0;) {
    std::vector<std::uint8_t> row((width + 31) / 32 * 4);
    for (std::uint32_t x = 0; x < width; ++x) {
      if ((x + 2 * y) % 5 == 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    data.insert(data.end(), row.begin(), row.end());
  }
  std::vector<std::uint8_t> icon{0, 0, 1, 0, 1, 0, static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(height),
                                 0, 0};
  test::put_le16(icon, 1);
  test::put_le16(icon, bits);
  test::put_le32(icon, static_cast<std::uint32_t>(40 + data.size()));
  test::put_le32(icon, 22);
  test::put_le32(icon, 40);
  test::put_le32(icon, width);
  test::put_le32(icon, 2 * height);
  test::put_le16(icon, 1);
  test::put_le16(icon, bits);
  for (int i = 0; i < 6; ++i) test::put_le32(icon, 0);
  icon.insert(icon.end(), data.begin(), data.end());
  return icon;
}

kyr_core::Surface ico_pixels(const std::vector<std::uint8_t>& icon) {
  auto loaded = decode_image(icon, ImageFormat::Ico);
  EXPECT_TRUE(loaded) << loaded.error().message();
  if (!loaded) return {};
  return std::get<kyr_doc::Layer::Raster>(loaded->document.layers[0].content).pixels;
}

// A 32-bit entry whose alpha bytes are all zero is cut out by its AND mask,
// as its 24-bit twin is; with any alpha byte set the mask is ignored. icotool
// extracts the references: it applies the mask of a 24-bit entry and ignores
// that of every 32-bit one. The width is a multiple of 4 because icotool
// reads 24-bit rows without their padding; the mask rows are still padded.
TEST(IcoReader, ThirtyTwoBitEntryUsesItsMaskOnlyWithoutAlpha) {
  KYR_REQUIRE_TOOL("icotool");
  KYR_REQUIRE_TOOL("convert");
  KYR_REQUIRE_TOOL("identify");
  kyr_core::Surface no_alpha = test::source_pixels(36, 21, false);
  for (auto& p : no_alpha.pixels_mut()) p.a = 0;
  const kyr_core::Surface ramp = test::source_pixels(36, 21, true);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> icon;
    std::vector<std::uint8_t> reference;
  };
  const Case cases[]{{"zero alpha", dib_icon(no_alpha, 32), dib_icon(no_alpha, 24)},
                     {"alpha ramp from zero", dib_icon(ramp, 32), dib_icon(ramp, 32)}};
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / "ref.ico", c.reference);
    ASSERT_TRUE(test::run_ok("icotool", {"-x", "-o", (dir / "ref.png").string(), (dir / "ref.ico").string()}));
    const auto expected = test::magick_decode(dir / "ref.png");
    ASSERT_TRUE(expected);
    EXPECT_EQ(test::max_channel_difference(ico_pixels(c.icon), *expected), 0);
  }

  // Without a mask such an entry opens opaque, as it always has.
  const kyr_core::Surface unmasked = ico_pixels(dib_icon(no_alpha, 32, false));
  EXPECT_TRUE(std::ranges::all_of(unmasked.pixels(), [](kyr_core::ColorBgra p) { return p.a == 255; }));
}

}  // namespace
}  // namespace kyr_io
