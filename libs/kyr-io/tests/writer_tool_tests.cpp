// Every flat writer's files read back by an independent program: the pixels
// that program sees must be the ones written, within the format's loss.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "codecs.hpp"
#include "io_test_support.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"

namespace kyr_io {
namespace {

using kyr_core::ColorBgra;
using kyr_core::Surface;
using test::ScratchDir;

// A PAM file as dwebp writes it: gray or RGB, with or without alpha, maxval 1
// or 255, as 8-bit pixels.
std::optional<Surface> parse_netpbm(const std::vector<std::uint8_t>& bytes) {
  // Reads the text header line by line up to ENDHDR, then takes the rest as raw samples. Fields
  // that never appear stay 0, and a MAXVAL of 0 is refused below.
  std::string magic;
  std::uint32_t width = 0, height = 0, depth = 0, maxval = 0;
  std::string tupltype;
  std::size_t at = 0;
  const auto line = [&] {
    std::string text;
    while (at < bytes.size() && bytes[at] != '\n') text += static_cast<char>(bytes[at++]);
    // Steps over the newline, and also past the end when the text stops without one. The
    // subtraction in the size check then wraps to a huge number, so a cut-off header is refused.
    ++at;
    return text;
  };
  magic = line();
  if (magic != "P7") return std::nullopt;
  for (std::string l = line(); l != "ENDHDR" && at < bytes.size(); l = line()) {
    std::istringstream fields(l);
    std::string key;
    fields >> key;
    if (key == "WIDTH") fields >> width;
    if (key == "HEIGHT") fields >> height;
    if (key == "DEPTH") fields >> depth;
    if (key == "MAXVAL") fields >> maxval;
    if (key == "TUPLTYPE") fields >> tupltype;
  }
  // The samples must fill the rest of the file exactly: 4 × 2 pixels of depth 3 need 24 bytes.
  // Limiting maxval to 1 or 255 also keeps the division below away from zero and each sample at
  // one byte.
  if (bytes.size() - at != std::size_t{width} * height * depth || (maxval != 1 && maxval != 255)) return std::nullopt;
  Surface s(width, height);
  for (std::size_t i = 0; i < s.pixels().size(); ++i) {
    const std::uint8_t* t = &bytes[at + i * depth];
    // Stretches samples to 0 to 255: with maxval 1 the factor is 255, with maxval 255 it is 1.
    const auto v = [&](std::size_t k) { return static_cast<std::uint8_t>(t[k] * (255 / maxval)); };
    ColorBgra& p = s.pixels_mut()[i];
    // Depths 1 and 2 are gray, 3 and 4 are RGB; the even ones carry alpha last. PAM stores red
    // first, so samples 2, 1, 0 fill blue, green, red.
    if (depth <= 2) {
      p = {v(0), v(0), v(0), depth == 2 ? v(1) : std::uint8_t{255}};
    } else {
      p = {v(2), v(1), v(0), depth == 4 ? v(3) : std::uint8_t{255}};
    }
  }
  return s;
}

// What an independent program decodes from the file.
using ToolReader = std::function<std::optional<Surface>(const std::filesystem::path&, const ScratchDir&)>;

// The scratch directory is unused here, but the parameter keeps the signature that ToolReader asks
// for.
std::optional<Surface> read_with_magick(const std::filesystem::path& file, const ScratchDir&) {
  return test::magick_decode(file);
}

// The name "-" sends the PAM to standard output, so no second file is needed.
std::optional<Surface> read_with_dwebp(const std::filesystem::path& file, const ScratchDir&) {
  const auto pam = test::run_tool("dwebp", {file.string(), "-pam", "-o", "-"});
  return pam ? parse_netpbm(*pam) : std::nullopt;
}

// netpbm's pamtopng reads the file and hands over a PNG, which libpng reads.
std::optional<Surface> read_with_pamtopng(const std::filesystem::path& file, const ScratchDir&) {
  const auto png = test::run_tool("pamtopng", {file.string()});
  if (!png) return std::nullopt;
  // Our own PNG reader does the last step, so a fault in it would show up here as a fault of the
  // netpbm writer.
  auto picture = decode_picture(*png);
  return picture ? std::optional(std::move(*picture)) : std::nullopt;
}

// qoiconv turns the file into a PNG, which libpng then reads.
std::optional<Surface> read_with_qoiconv(const std::filesystem::path& file, const ScratchDir& dir) {
  // qoiconv picks the direction of the conversion from the file extensions, so this name must end
  // in .png and the input in .qoi.
  const auto png = dir / "from-qoi.png";
  if (!test::run_tool("qoiconv", {file.string(), png.string()})) return std::nullopt;
  auto picture = decode_picture(test::read_file(png));
  return picture ? std::optional(std::move(*picture)) : std::nullopt;
}

// icotool extracts the one image of the file as a PNG.
std::optional<Surface> read_with_icotool(const std::filesystem::path& file, const ScratchDir& dir) {
  // A directory of its own, because the scratch directory already holds the .ico file and the
  // listing below counts every entry.
  const auto out = dir / "icons";
  std::filesystem::create_directory(out);
  if (!test::run_tool("icotool", {"-x", "-o", out.string(), file.string()})) return std::nullopt;
  std::vector<std::filesystem::path> pngs;
  for (const auto& entry : std::filesystem::directory_iterator(out)) pngs.push_back(entry.path());
  // Exactly one image is expected; an additional size in the file counts as a failed read.
  if (pngs.size() != 1) return std::nullopt;
  return test::magick_decode(pngs[0]);
}

// What formats without alpha must hold: the composite, made opaque and put back into blue, green,
// red order.
Surface over_white(const Surface& image) {
  Surface s = image;
  for (ColorBgra& p : s.pixels_mut()) {
    const auto [r, g, b] = composite_over_white(p);
    p = {b, g, r, 255};
  }
  return s;
}

// The expected pixels of the gray formats. For one bit, values below 128 turn black and the others
// white, so pure red (76) is black and pure green (150) is white.
Surface gray(const Surface& image, bool one_bit) {
  Surface s = image;
  const auto values = gray_over_white(image.pixels());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint8_t v = one_bit ? (values[i] < 128 ? 0 : 255) : values[i];
    s.pixels_mut()[i] = {v, v, v, 255};
  }
  return s;
}

// What GIF's on-or-off transparency must leave. Alpha below the threshold gives a fully
// transparent pixel with no colour, and everything else becomes opaque. At 128, alpha 127 vanishes
// and 128 stays; at 0 nothing vanishes, so even alpha 0 turns opaque; at 255 only full opacity
// survives.
Surface thresholded(const Surface& image, std::uint8_t threshold) {
  Surface s = image;
  for (ColorBgra& p : s.pixels_mut()) p = p.a < threshold ? ColorBgra{} : ColorBgra{p.b, p.g, p.r, 255};
  return s;
}

// For formats that keep all four channels.
Surface same(const Surface& image) { return image; }

// One row of the table below: a writer, the program that reads its file back, and the function
// that turns the source picture into the pixels this format can hold.
struct ToolCase {
  std::string name;
  std::string tool;
  std::string extension;
  std::function<std::expected<FileBytes, ImageFileError>(const Surface&)> write;
  ToolReader read;
  // The pixels the file must hold.
  std::function<Surface(const Surface&)> expected;
  // Whether the reader shows the stored colour of fully transparent pixels.
  bool hidden_colour = false;
  // GIF: more than 256 colours are quantised; then only transparency must be
  // exact (the colours' error is bounded by GifWriter.QuantisesPhotos).
  bool palette = false;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

// A picture with the given colours repeated over w × h.
Surface tiled(std::uint32_t w, std::uint32_t h, const std::vector<ColorBgra>& colours) {
  Surface s(w, h);
  // Spreads the colours so that neighbours differ and rows are shifted. With five colours and a
  // width of 9, the first row picks 0, 2, 4, 1, 3 and so on, and the second row starts at (63 + 1)
  // % 5 = 4.
  for (std::size_t i = 0; i < s.pixels().size(); ++i) s.pixels_mut()[i] = colours[(i * 7 + i / w) % colours.size()];
  return s;
}

// The name labels failures through SCOPED_TRACE, since one test runs over every picture.
struct Picture {
  std::string name;
  Surface pixels;
};

std::vector<Picture> pictures() {
  Surface transparent(6, 5);
  for (std::size_t i = 0; i < transparent.pixels().size(); ++i) {
    // Each pixel is invisible but has its own colour, so readers that show hidden colours can tell
    // whether it was kept. The cast wraps blue at the end: 29 × 9 = 261 becomes 5.
    transparent.pixels_mut()[i] = {static_cast<std::uint8_t>(i * 9), 20, static_cast<std::uint8_t>(200 - i), 0};
  }
  return {
      {"one pixel", Surface::filled(1, 1, {10, 20, 30, 0})},
      {"one opaque pixel", Surface::filled(1, 1, {10, 20, 30, 255})},
      {"odd photo with alpha ramp", test::source_pixels(37, 23, true)},
      {"opaque photo", test::source_pixels(33, 17, false)},
      {"fully transparent", transparent},
      {"few colours, some translucent",
       tiled(9, 7, {{0, 0, 255, 255}, {0, 0, 0, 255}, {40, 90, 10, 128}, {1, 2, 3, 0}, {255, 255, 255, 255}})},
  };
}

std::size_t distinct_colours(const Surface& s) {
  std::vector<std::uint32_t> words;
  for (const ColorBgra& p : s.pixels()) words.push_back(p.to_u32());
  // std::unique drops only neighbouring repeats, so the words have to be sorted first.
  std::sort(words.begin(), words.end());
  return static_cast<std::size_t>(std::unique(words.begin(), words.end()) - words.begin());
}

class IndependentReader : public testing::TestWithParam<ToolCase> {};

// Writes every picture, lets the outside program read it, and compares sizes, then alpha, then
// colour. Alpha is compared for each pixel in all formats; colour is passed over where the format
// or the reader cannot keep it.
TEST_P(IndependentReader, SeesThePixelsWritten) {
  const ToolCase& c = GetParam();
  // icotool hands over PNGs, which ImageMagick reads.
  for (const std::string& tool : {c.tool, std::string(c.tool == "icotool" ? "convert" : "")}) {
    // The second name is empty for every tool but icotool, and an empty name asks for nothing.
    if (!tool.empty() && !test::find_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  for (const Picture& picture : pictures()) {
    SCOPED_TRACE(picture.name);
    auto file = c.write(picture.pixels);
    ASSERT_TRUE(file) << file.error().message();
    // A new directory for each picture, so files extracted from an earlier one cannot be counted
    // again.
    ScratchDir dir;
    const auto path = dir / ("image." + c.extension);
    test::write_file(path, *file);
    const auto seen = c.read(path, dir);
    ASSERT_TRUE(seen) << c.tool << " could not read the file";
    const Surface expected = c.expected(picture.pixels);
    ASSERT_EQ(seen->width(), expected.width());
    ASSERT_EQ(seen->height(), expected.height());
    // Counted on the expected pixels, not the source: thresholding merges all transparent pixels
    // into one colour and can bring a picture back under the limit.
    const bool quantised = c.palette && distinct_colours(expected) > 256;
    for (std::size_t i = 0; i < expected.pixels().size(); ++i) {
      const ColorBgra e = expected.pixels()[i], s = seen->pixels()[i];
      ASSERT_EQ(s.a, e.a) << "pixel " << i;
      if ((e.a == 0 && !c.hidden_colour) || quantised) continue;
      ASSERT_EQ(s, e) << "pixel " << i;
    }
  }
}

// Turns a writer with an option into the one-argument function that ToolCase stores. Both are
// captured by value, because the returned lambda outlives this call.
const auto write_with = [](auto writer, auto option) { return [=](const Surface& s) { return writer(s, option); }; };

// The two trailing flags are hidden_colour and palette. WebP, QOI and PAM set the first, so there
// the colours under alpha 0 must match too; only the GIF rows set the second.
INSTANTIATE_TEST_SUITE_P(
    Writers, IndependentReader,
    testing::Values(
        ToolCase{"gif_threshold_128", "convert", "gif", write_with(write_gif, std::uint8_t{128}), read_with_magick,
                 [](const Surface& s) { return thresholded(s, 128); }, false, true},
        ToolCase{"gif_threshold_0", "convert", "gif", write_with(write_gif, std::uint8_t{0}), read_with_magick,
                 [](const Surface& s) { return thresholded(s, 0); }, false, true},
        ToolCase{"gif_threshold_255", "convert", "gif", write_with(write_gif, std::uint8_t{255}), read_with_magick,
                 [](const Surface& s) { return thresholded(s, 255); }, false, true},
        ToolCase{"tga_rle", "convert", "tga", write_with(write_tga, true), read_with_magick, same},
        ToolCase{"tga_raw", "convert", "tga", write_with(write_tga, false), read_with_magick, same},
        ToolCase{"bmp_24", "convert", "bmp", write_with(write_bmp, BmpDepth::Bits24), read_with_magick, over_white},
        ToolCase{"bmp_32", "convert", "bmp", write_with(write_bmp, BmpDepth::Bits32), read_with_magick, same},
        ToolCase{"tiff", "convert", "tiff", write_tiff, read_with_magick, same},
        ToolCase{"webp", "dwebp", "webp", write_webp, read_with_dwebp, same, true},
        ToolCase{"qoi", "qoiconv", "qoi", write_qoi, read_with_qoiconv, same, true},
        ToolCase{"pbm", "pamtopng", "pbm", write_with(write_netpbm, PnmKind::Pbm), read_with_pamtopng,
                 [](const Surface& s) { return gray(s, true); }},
        ToolCase{"pgm", "pamtopng", "pgm", write_with(write_netpbm, PnmKind::Pgm), read_with_pamtopng,
                 [](const Surface& s) { return gray(s, false); }},
        ToolCase{"ppm", "pamtopng", "ppm", write_with(write_netpbm, PnmKind::Ppm), read_with_pamtopng, over_white},
        ToolCase{"pam", "pamtopng", "pam", write_with(write_netpbm, PnmKind::Pam), read_with_pamtopng, same, true},
        // No size flag: a picture of at most 256 pixels is stored as it is.
        ToolCase{"ico_own_size", "icotool", "ico", write_with(write_ico, std::uint8_t{0}), read_with_icotool, same}),
    [](const testing::TestParamInfo<ToolCase>& info) { return info.param.name; });

TEST(TiffWriter, TiffinfoSeesTheDirectory) {
  KYR_REQUIRE_TOOL("tiffinfo");
  ScratchDir dir;
  // A row is 1000 × 4 = 4000 bytes. The 250 rows per strip expected below exceed the picture's 3
  // rows, so the tag is checked as a nominal value, not as a count of rows present.
  auto file = write_tiff(test::source_pixels(1000, 3, true));
  ASSERT_TRUE(file);
  test::write_file(dir / "x.tiff", *file);
  const auto info = test::run_tool("tiffinfo", {(dir / "x.tiff").string()});
  ASSERT_TRUE(info);
  const std::string text(info->begin(), info->end());
  for (const char* expected : {"Image Width: 1000 Image Length: 3", "Resolution: 1, 1 (unitless)", "Bits/Sample: 8",
                               "Sample Format: unsigned integer", "Compression Scheme: None",
                               "Photometric Interpretation: RGB color", "Extra Samples: 1<unassoc-alpha>",
                               "Samples/Pixel: 4", "Rows/Strip: 250", "Planar Configuration: single image plane"}) {
    // The texts are matched as tiffinfo prints them, including its spacing.
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
  }
}

TEST(IcoWriter, IcotoolListsEverySizeIncluding256) {
  KYR_REQUIRE_TOOL("icotool");
  KYR_REQUIRE_TOOL("convert");
  ScratchDir dir;
  const Surface image = test::source_pixels(300, 280, true);
  auto file = write_ico(image, 63);
  // 63 has its six lowest bits set, one for each of the six sizes looked for below. The source is
  // not square and is larger than 256 both ways.
  ASSERT_TRUE(file);
  test::write_file(dir / "x.ico", *file);
  const auto list = test::run_tool("icotool", {"-l", (dir / "x.ico").string()});
  ASSERT_TRUE(list);
  const std::string text(list->begin(), list->end());
  for (int side : {16, 32, 48, 64, 128, 256}) {
    // An icon directory stores a side in one byte, where 256 is written as 0, so the largest size
    // is the one most easily misread.
    EXPECT_NE(text.find(fmt::format("--width={} --height={} --bit-depth=32", side, side)), std::string::npos)
        << side << " in:\n"
        << text;
  }
  // All at once: icotool's -w and -i filters do not find the 256 entry.
  const auto out = dir / "icons";
  std::filesystem::create_directory(out);
  ASSERT_TRUE(test::run_ok("icotool", {"-x", "-o", out.string(), (dir / "x.ico").string()}));
  for (std::uint32_t side : {16u, 48u, 256u}) {
    // icotool puts the image's position, counted from 1, into the file name. The numbers 1, 3 and
    // 6 therefore also require the writer to store the sizes in ascending order.
    const auto png = out / fmt::format("x_{}_{}x{}x32.png", side == 16 ? 1 : side == 48 ? 3 : 6, side, side);
    const auto seen = test::magick_decode(png);
    ASSERT_TRUE(seen) << png;
    // The expected image comes from the library's own scaling, so this checks how icons are
    // stored, not how well they are scaled.
    const Surface expected = make_icon_image(image, side);
    ASSERT_EQ(seen->width(), side);
    ASSERT_EQ(seen->height(), side);
    for (std::size_t i = 0; i < expected.pixels().size(); ++i) {
      ASSERT_EQ(seen->pixels()[i].a, expected.pixels()[i].a);
      // ImageMagick does not keep the colour of fully transparent pixels, so only their alpha is
      // compared.
      if (expected.pixels()[i].a != 0) {
        ASSERT_EQ(seen->pixels()[i], expected.pixels()[i]) << "pixel " << i;
      }
    }
  }
}

}  // namespace
}  // namespace kyr_io
