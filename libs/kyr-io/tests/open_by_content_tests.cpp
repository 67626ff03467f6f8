// Files of every format the editor reads open by their content: without an
// extension and under a wrong one they give the same pixels as under their
// own name, the kinds a format's signature alone does not show included
// (BigTIFF's, AVIF's whose first brand is not `avif`).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

#include "codecs.hpp"
#include "io_test_support.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"

namespace kyr_io {
namespace {

using FileBytes = std::vector<std::uint8_t>;

struct ContentCase {
  std::string name;
  std::string extension;
  FileBytes bytes;
};

// A still AVIF with its major brand changed, as a HEIF writer labels it,
// and every AVIF brand of its list replaced by `brand`.
FileBytes with_brands(FileBytes avif, const char* major, const char* brand) {
  std::memcpy(avif.data() + 8, major, 4);
  const std::size_t box = std::min<std::size_t>(
      std::uint32_t{avif[0]} << 24 | std::uint32_t{avif[1]} << 16 | std::uint32_t{avif[2]} << 8 | avif[3], avif.size());
  for (std::size_t at = 16; at + 4 <= box; at += 4) {
    if (std::memcmp(avif.data() + at, "avif", 4) == 0 || std::memcmp(avif.data() + at, "avis", 4) == 0) {
      std::memcpy(avif.data() + at, brand, 4);
    }
  }
  return avif;
}

// The files the editor writes, and those only other programs write, made by
// the installed tools (a row is left out where its tool is missing) or
// taken from the shared real-world files.
std::vector<ContentCase> content_cases(const test::ScratchDir& dir, std::vector<std::string>& left_out) {
  std::vector<ContentCase> cases;
  const kyr_doc::Document document = single_image_document(test::source_pixels(24, 16, true));
  for (const ImageFormat format : writable_formats) {
    if (format == ImageFormat::Tga) continue;
    const auto bytes = encode_image(document, format, default_save_options(format));
    EXPECT_TRUE(bytes) << format_display_name(format);
    if (bytes) {
      cases.push_back(
          {std::string(format_display_name(format)), std::string(format_extensions(format).front()), *bytes});
    }
  }
  test::write_source_pam(dir / "src.pam", 24, 16, true);
  const auto tool = [&](const char* name) {
    if (test::find_tool(name)) return true;
    left_out.push_back(name);
    return false;
  };
  if (tool("convert")) {
    EXPECT_TRUE(test::run_ok("convert", {(dir / "src.pam").string(), "PNG32:" + (dir / "src.png").string()}));
    EXPECT_TRUE(
        test::run_ok("convert", {(dir / "src.pam").string(), "-negate", "PNG32:" + (dir / "neg.png").string()}));
    EXPECT_TRUE(test::run_ok("convert", {(dir / "src.pam").string(), "-compress", "lzw", (dir / "src.tif").string()}));
    if (tool("tiffcp")) {
      // BigTIFF in both byte orders.
      EXPECT_TRUE(test::run_ok("tiffcp", {"-8", "-L", (dir / "src.tif").string(), (dir / "big_le.tif").string()}));
      EXPECT_TRUE(test::run_ok("tiffcp", {"-8", "-B", (dir / "src.tif").string(), (dir / "big_be.tif").string()}));
      cases.push_back({"BigTIFF, little-endian", "tif", test::read_file(dir / "big_le.tif")});
      cases.push_back({"BigTIFF, big-endian", "tif", test::read_file(dir / "big_be.tif")});
      cases.push_back({"TIFF, ImageMagick's", "tiff", test::read_file(dir / "src.tif")});
    }
    if (tool("avifenc")) {
      EXPECT_TRUE(test::run_ok("avifenc", {(dir / "src.png").string(), (dir / "still.avif").string()}));
      // Two frames: a sequence, major brand `avis`.
      EXPECT_TRUE(test::run_ok(
          "avifenc", {(dir / "src.png").string(), (dir / "neg.png").string(), "-o", (dir / "sequence.avif").string()}));
      const FileBytes still = test::read_file(dir / "still.avif");
      cases.push_back({"AVIF", "avif", still});
      cases.push_back({"AVIF sequence", "avif", test::read_file(dir / "sequence.avif")});
      cases.push_back({"AVIF of major brand mif1", "avif", with_brands(still, "mif1", "avif")});
    }
    if (tool("cjxl")) {
      EXPECT_TRUE(test::run_ok("cjxl", {(dir / "src.png").string(), (dir / "x.jxl").string(), "-d", "0", "--quiet"}));
      EXPECT_TRUE(test::run_ok(
          "cjxl", {(dir / "src.png").string(), (dir / "boxed.jxl").string(), "-d", "0", "--container=1", "--quiet"}));
      cases.push_back({"JPEG XL", "jxl", test::read_file(dir / "x.jxl")});
      cases.push_back({"JPEG XL in its container", "jxl", test::read_file(dir / "boxed.jxl")});
    }
  }
  if (const auto fixtures = test::fixtures_dir()) {
    cases.push_back({"Khronos Texture", "ktx", test::read_file(*fixtures / "ktx/ktx1_srgb8a8_128x128.ktx")});
    cases.push_back({"Paint.NET", "pdn", test::read_file(*fixtures / "pdn/Untitled.pdn")});
  } else {
    left_out.push_back("the shared fixtures");
  }
  return cases;
}

TEST(OpenByContent, EveryReadableFormatOpensWithoutOrUnderAWrongExtension) {
  test::ScratchDir dir;
  std::vector<std::string> left_out;
  const std::vector<ContentCase> cases = content_cases(dir, left_out);
  for (const ContentCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    test::write_file(dir / ("own." + c.extension), c.bytes);
    const auto own = open_image_file(dir / ("own." + c.extension));
    ASSERT_TRUE(own) << own.error().message();
    const kyr_core::Surface expected = kyr_doc::flatten_whole(own->document);
    // TGA's extension names the one format told by its name alone.
    const std::string wrong = c.extension == "png" ? "jpg" : "png";
    for (const std::string& name : {std::string("noext"), "wrong." + wrong, std::string("wrong.tga")}) {
      SCOPED_TRACE(name);
      test::write_file(dir / name, c.bytes);
      const auto opened = open_image_file(dir / name);
      ASSERT_TRUE(opened) << opened.error().message();
      EXPECT_TRUE(kyr_doc::flatten_whole(opened->document) == expected);
    }
  }
  if (!left_out.empty()) {
    std::string names;
    for (const auto& n : left_out) names += " " + n;
    std::cout << "left out, not installed or not there:" << names << "\n";
  }
}

// A sequence opens its first frame, as the reference decoder gives it; a
// HEIF file of another codec, whose brands name no AVIF, is not taken for one.
TEST(OpenByContent, AnAvifSequenceOpensItsFirstFrameAndOtherHeifFilesAreNotAvif) {
  KYR_REQUIRE_TOOL("avifenc");
  KYR_REQUIRE_TOOL("avifdec");
  KYR_REQUIRE_TOOL("convert");
  test::ScratchDir dir;
  test::write_source_pam(dir / "src.pam", 24, 16, false);
  ASSERT_TRUE(test::run_ok("convert", {(dir / "src.pam").string(), "PNG24:" + (dir / "a.png").string()}));
  ASSERT_TRUE(test::run_ok("convert", {(dir / "src.pam").string(), "-negate", "PNG24:" + (dir / "b.png").string()}));
  ASSERT_TRUE(
      test::run_ok("avifenc", {(dir / "a.png").string(), (dir / "b.png").string(), "-o", (dir / "sequence").string()}));
  ASSERT_TRUE(test::run_ok("avifdec", {"-d", "8", (dir / "sequence").string(), (dir / "first.png").string()}));
  const auto opened = open_image_file(dir / "sequence");
  ASSERT_TRUE(opened) << opened.error().message();
  const auto first = open_image_file(dir / "first.png");
  ASSERT_TRUE(first);
  EXPECT_LE(
      test::max_channel_difference(kyr_doc::flatten_whole(opened->document), kyr_doc::flatten_whole(first->document)),
      1);

  ASSERT_TRUE(test::run_ok("avifenc", {(dir / "a.png").string(), (dir / "still.avif").string()}));
  test::write_file(dir / "other", with_brands(test::read_file(dir / "still.avif"), "mif1", "heic"));
  const auto other = open_image_file(dir / "other");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), (dir / "other").string() + " is not a supported image file");
}

}  // namespace
}  // namespace kyr_io
