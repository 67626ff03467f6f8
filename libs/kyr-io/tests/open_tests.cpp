#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <fmt/format.h>

#include <fstream>
#include <string_view>

#include "codecs.hpp"
#include "io_test_support.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "layer_fixtures.hpp"
#include "layered_test_support.hpp"

namespace kyr_io {
namespace {

using test::ScratchDir;

// The content decides where it carries a signature: every format written
// here opens without an extension, under a dot-file's name and under another
// format's extension. TGA has none: only its own extension opens it. Content
// of no known format, a ZIP archive of another program included, gets the
// clear message whatever the name.
TEST(OpenImageFile, ContentDecidesWithNoOrAWrongExtension) {
  ScratchDir dir;
  const kyr_doc::Document document(5, 3);
  for (const ImageFormat format : writable_formats) {
    if (format == ImageFormat::Tga) continue;
    SCOPED_TRACE(format_display_name(format));
    const auto bytes = encode_image(document, format, default_save_options(format));
    ASSERT_TRUE(bytes);
    const std::string_view wrong = format == ImageFormat::Png ? "jpg" : "png";
    for (const std::string& name : {std::string("noext"), std::string(".hidden"), fmt::format("wrong.{}", wrong)}) {
      SCOPED_TRACE(name);
      test::write_file(dir / name, *bytes);
      const auto opened = open_image_file(dir / name);
      ASSERT_TRUE(opened) << opened.error().message();
      if (format != ImageFormat::Ico) {
        EXPECT_EQ(opened->document.width, 5u);
      }
      EXPECT_TRUE(open_preview_picture(dir / name, 64, 64));
    }
  }

  const auto tga = encode_image(document, ImageFormat::Tga, default_save_options(ImageFormat::Tga));
  ASSERT_TRUE(tga);
  test::write_file(dir / "picture.tga", *tga);
  EXPECT_TRUE(open_image_file(dir / "picture.tga"));
  const std::vector<std::uint8_t> text{'n', 'o', 't', 'e', 's', '\n'};
  const std::vector<std::uint8_t> other_archive = test::make_zip({{"content.xml", 0, 0, 0, {'<', 'd', '/', '>'}}});
  const struct {
    const char* name;
    const std::vector<std::uint8_t>& bytes;
  } refused[] = {{"tga-without-extension", *tga}, {"notes", text}, {"README", text},
                 {"notes.txt", text},             {"archive", other_archive}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / c.name, c.bytes);
    const auto result = open_image_file(dir / c.name);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), (dir / c.name).string() + " is not a supported image file");
    EXPECT_FALSE(open_preview_picture(dir / c.name, 64, 64));
  }
  // Nothing there: the system's reason, with or without an extension.
  for (const char* name : {"missing", "missing.txt"}) {
    const auto missing = open_image_file(dir / name);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), (dir / name).string() + ": No such file or directory");
  }
}

TEST(OpenImageFile, UnreadableFilesGiveTheSystemError) {
  ScratchDir dir;
  auto missing = open_image_file(dir / "missing.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), (dir / "missing.png").string() + ": No such file or directory");

  std::filesystem::create_directory(dir / "folder.png");
  auto folder = open_image_file(dir / "folder.png");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), (dir / "folder.png").string() + ": Is a directory");
}

// Each would hold the reader up: a pipe's open waits for a writer, a device
// never ends. The in-place readers of PNG and native files are passed too.
TEST(OpenImageFile, PipesAndDevicesAreNotRead) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.brv").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.ora");
  std::filesystem::create_symlink("/dev/urandom", dir / "random.jpg");
  for (const char* name : {"pipe.png", "pipe.brv", "zero.ora", "random.jpg"}) {
    auto result = open_image_file(dir / name);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message(), (dir / name).string() + " is not a regular file");
  }
}

TEST(OpenImageFile, RefusesAFileLargerThanTheBoundBeforeReadingIt) {
  ScratchDir dir;
  const auto path = dir / "huge.png";
  // A sparse file: it takes no disk space.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(max_file_size + 1)), 0);
  ::close(fd);
  auto result = open_image_file(path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), path.string() + ": the file is larger than 2 GiB and is not opened");
}

TEST(DecodeImage, ContentDecidesThenTheGivenFormat) {
  KYR_REQUIRE_TOOL("convert");
  ScratchDir dir;
  test::write_source_pam(dir / "src.pam", 20, 10, false);
  ASSERT_TRUE(test::run_ok("convert", {(dir / "src.pam").string(), (dir / "x.jpg").string()}));
  ASSERT_TRUE(test::run_ok("convert", {(dir / "src.pam").string(), (dir / "x.tga").string()}));
  const auto jpeg = test::read_file(dir / "x.jpg");
  const auto tga = test::read_file(dir / "x.tga");

  // A JPEG named .png still opens.
  EXPECT_TRUE(decode_image(jpeg, ImageFormat::Png));
  // TGA has no signature: the extension's decoder reads it, and no other.
  EXPECT_TRUE(decode_image(tga, ImageFormat::Tga));
  auto as_png = decode_image(tga, ImageFormat::Png);
  ASSERT_FALSE(as_png);
  EXPECT_EQ(as_png.error().message(), "Format error decoding PNG: the file is not a PNG file");
  auto unknown = decode_image(tga, std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "The image format could not be determined");

  // A damaged JPEG reports the JPEG decoder's own error.
  std::vector<std::uint8_t> damaged(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
  auto broken = decode_image(damaged, ImageFormat::Jpeg);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("Format error decoding JPEG: ")) << broken.error().message();
}

TEST(DecodeImage, MissingFontWarningsFollowTheLayerOrder) {
  const std::uint32_t w = 2, h = 2;
  std::vector<kyr_doc::Layer> layers;
  layers.push_back(test::text_layer(w, h, "Title", true, "Fancy Sans"));
  layers.push_back(test::text_layer(w, h, "Fine", false, "Fancy Sans"));
  layers.push_back(test::text_layer(w, h, "Untitled", true));
  layers.push_back(test::vector_layer(w, h, "Shapes", true));
  layers.push_back(test::raster_layer(w, h));
  const auto doc = kyr_doc::document_from_layers(w, h, std::move(layers));
  std::vector<std::string> warnings{"reader warning"};
  add_missing_font_warnings(doc, warnings);
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "reader warning",
                "“Title” uses Fancy Sans, which isn't installed here: it shows as saved and can't be edited until you "
                "rasterize it or pick another font",
                "“Untitled” uses a font, which isn't installed here: it shows as saved and can't be edited until you "
                "rasterize it or pick another font",
                "“Shapes” uses a font, which isn't installed here: it shows as saved and can't be edited until you "
                "rasterize it or pick another font"}));
}

TEST(PixelConversion, SwapsRedAndBlue) {
  const std::vector<kyr_core::ColorBgra> pixels{{1, 2, 3, 4}, {250, 0, 7, 255}};
  const auto rgba = rgba8_to_pixels(pixels);
  EXPECT_EQ(rgba, (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 0, 250, 255}));
  const kyr_core::Surface back = surface_from_rgba8(rgba, 2, 1);
  EXPECT_EQ(std::vector(back.pixels().begin(), back.pixels().end()), pixels);
  EXPECT_TRUE(rgba8_to_pixels({}).empty());
}

TEST(PixelConversionDeathTest, BufferMustMatchItsSize) {
  const std::vector<std::uint8_t> short_buffer(7);
  EXPECT_DEATH(surface_from_rgba8(short_buffer, 2, 1), "decoded buffer matches its dimensions");
}

TEST(SingleImageDocument, IsOneBackgroundLayer) {
  const auto doc = single_image_document(kyr_core::Surface(3, 2));
  EXPECT_EQ(doc.width, 3u);
  EXPECT_EQ(doc.height, 2u);
  EXPECT_EQ(doc.dpi, 96.0);
  EXPECT_FALSE(doc.selection);
  ASSERT_EQ(doc.layers.size(), 1u);
  const auto& p = doc.layers[0].properties;
  EXPECT_EQ(p.name, "Background");
  EXPECT_TRUE(p.visible && p.is_background);
  EXPECT_EQ(p.opacity, 255);
  EXPECT_EQ(p.blend_mode, kyr_core::BlendMode::Normal);
  EXPECT_FALSE(doc.layers[0].mask);
}

}  // namespace
}  // namespace kyr_io

namespace kyr_io {
namespace {

TEST(QoiReader, DecodesAStreamOfTheReferenceFormat) {
  // Two pixels: an RGBA op, then an RGB op that keeps the previous alpha.
  const std::vector<std::uint8_t> bytes{'q', 'o', 'i', 'f',  0,  0,  0,  2, 0, 0, 0, 1, 4, 0, 0xFF, 10,
                                        20,  30,  40,  0xFE, 50, 60, 70, 0, 0, 0, 0, 0, 0, 0, 1};
  auto loaded = decode_image(bytes, std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error().message();
  const auto& pixels = std::get<kyr_doc::Layer::Raster>(loaded->document.layers[0].content).pixels;
  EXPECT_EQ(pixels.at(0, 0), (kyr_core::ColorBgra{30, 20, 10, 40}));
  EXPECT_EQ(pixels.at(1, 0), (kyr_core::ColorBgra{70, 60, 50, 40}));
  // Without its end marker the stream is refused rather than padded.
  const std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 2);
  auto refused = decode_image(cut, ImageFormat::Qoi);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Format error decoding QOI: the data ends before the end marker");
}

// A PNG opened from its path is decoded as it is read, a block at a time: it
// must give what decoding the whole file in memory gives, pixels or error,
// also for files that span many blocks, interlaced ones and cut ones.
TEST(OpenImageFile, PngReadFromThePathMatchesTheBytesInMemory) {
  ScratchDir dir;
  kyr_core::Surface noise(1031, 517);
  std::uint32_t seed = 3;
  for (auto& p : noise.pixels_mut()) {
    seed = seed * 1664525u + 1013904223u;
    p = kyr_core::ColorBgra::from_u32(seed);
  }
  auto big = write_png(noise, PngDepth::Bits32);
  ASSERT_TRUE(big);
  ASSERT_GT(big->size(), std::size_t{2} << 20);
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files{
      {"big", *big},
      {"cut", std::vector<std::uint8_t>(big->begin(), big->begin() + static_cast<std::ptrdiff_t>(big->size() / 2))},
      {"header only", std::vector<std::uint8_t>(big->begin(), big->begin() + 40)},
      {"signature only", std::vector<std::uint8_t>(big->begin(), big->begin() + 8)},
  };
  if (test::find_tool("convert")) {
    test::write_file(dir / "plain.png", *big);
    ASSERT_TRUE(test::run_ok("convert", {(dir / "plain.png").string(), "-interlace", "PNG", "-depth", "16",
                                         "PNG64:" + (dir / "adam7.png").string()}));
    files.emplace_back("interlaced 16-bit", test::read_file(dir / "adam7.png"));
  }
  for (const auto& [name, bytes] : files) {
    test::write_file(dir / "x.png", bytes);
    auto from_path = open_image_file(dir / "x.png");
    auto from_memory = decode_image(bytes, ImageFormat::Png);
    ASSERT_EQ(from_path.has_value(), from_memory.has_value()) << name;
    if (!from_path) {
      EXPECT_EQ(from_path.error().message(), from_memory.error().message()) << name;
      continue;
    }
    const auto& a = std::get<kyr_doc::Layer::Raster>(from_path->document.layers[0].content).pixels;
    const auto& b = std::get<kyr_doc::Layer::Raster>(from_memory->document.layers[0].content).pixels;
    EXPECT_TRUE(std::ranges::equal(a.pixels(), b.pixels())) << name;
    EXPECT_EQ(from_path->document.layers[0].properties.name, "Background");
  }
}

// The bytes this process has read from files so far.
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// A PNG cut short fails with libpng's error after one read of the file: each
// more read would allocate the declared picture again (here about 460 MB),
// which took seconds on a busy machine.
TEST(OpenImageFile, ACutPngOfALargePictureIsReadOnce) {
  if (bytes_read_so_far() == 0) GTEST_SKIP() << "no /proc/self/io";
  constexpr std::uint32_t side = 11000;
  const auto be32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  };
  const auto chunk = [&](std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
  };
  std::vector<std::uint8_t> header;
  be32(header, side);
  be32(header, side);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  // The first rows of noise (filter type 0 and random bytes); the file ends long before the others.
  std::vector<std::uint8_t> rows(std::size_t{4} * (1 + side * 3));
  std::uint32_t seed = 5;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    rows[i] = i % (1 + side * 3) == 0 ? 0 : static_cast<std::uint8_t>(seed >> 24);
  }
  std::vector<std::uint8_t> stream(compressBound(static_cast<uLong>(rows.size())));
  uLongf size = stream.size();
  ASSERT_EQ(compress(stream.data(), &size, rows.data(), static_cast<uLong>(rows.size())), Z_OK);
  stream.resize(size);
  std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  chunk(bytes, "IHDR", header);
  chunk(bytes, "IDAT", stream);
  ASSERT_GT(bytes.size(), std::size_t{3000});
  bytes.resize(3000);

  ScratchDir dir;
  test::write_file(dir / "cut.png", bytes);
  const std::uint64_t before = bytes_read_so_far();
  const auto opened = open_image_file(dir / "cut.png");
  const std::uint64_t read = bytes_read_so_far() - before;
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(),
            "Format error decoding PNG: the file ends before its picture does (it may be cut short)");
  EXPECT_LT(read, 2 * bytes.size()) << "the file was read more than once";
}

}  // namespace
}  // namespace kyr_io
