// Lengths a file declares for its metadata and its parts: a reader refuses or
// passes over one it cannot hold, with a sentence in the user's words,
// instead of allocating it first. Each file is tiny and declares gigabytes,
// and its reading must not grow the address space by more than a little.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "io_test_support.hpp"
#include "kyr_core/regular_file.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "kyr_io/stored_preview.hpp"
#include "layered_test_support.hpp"

namespace kyr_io {
namespace {

using ByteVector = std::vector<std::uint8_t>;

// What a refusal may hold at once: the reader's small buffers, never the
// declared length.
constexpr std::size_t max_growth = std::size_t{200} << 20;

using test::png_chunk;
using test::put_be32;

// An 8 × 6 palette picture up to its palette.
ByteVector palette_png_start() {
  ByteVector out = test::png_head(8, 6, 8, 3);
  png_chunk(out, "PLTE", {0, 0, 0, 255, 0, 0, 0, 0, 255});
  return out;
}

// Its image data and end: every row filter 0, every pixel index 1.
void palette_png_end(ByteVector& out) {
  ByteVector rows;
  for (int y = 0; y < 6; ++y) {
    rows.push_back(0);
    rows.insert(rows.end(), 8, 1);
  }
  ByteVector idat(compressBound(static_cast<uLong>(rows.size())));
  uLongf size = idat.size();
  compress(idat.data(), &size, rows.data(), static_cast<uLong>(rows.size()));
  idat.resize(size);
  png_chunk(out, "IDAT", idat);
  png_chunk(out, "IEND", {});
}

// `start` and a chunk of `type` that declares `length` bytes, of which the
// file holds what `size` bytes have room for.
ByteVector png_declaring(ByteVector start, const char* type, std::uint32_t length, std::size_t size) {
  put_be32(start, length);
  start.insert(start.end(), type, type + 4);
  const std::string keyword = "Comment";
  start.insert(start.end(), keyword.begin(), keyword.end());
  start.resize(size, 'x');
  return start;
}

ByteVector png_declaring(const char* type, std::uint32_t length, std::size_t size) {
  return png_declaring(palette_png_start(), type, length, size);
}

// A native file whose stored preview is `png`.
ByteVector native_with_preview(const ByteVector& png) {
  test::ScratchDir dir;
  const auto path = dir / "doc.brv";
  EXPECT_TRUE(save_image_file(test::rich_document(20, 10), path, ImageFormat::Native, {}));
  return test::replace_entry(test::read_file(path), "thumbnail.png", png);
}

std::string opened_message(const std::expected<LoadedImage, ImageFileError>& opened) {
  return opened ? std::string("opened") : opened.error().message();
}

constexpr const char* png_cut_short =
    "Format error decoding PNG: the file ends before its picture does (it may be cut short)";

struct DeclaredLength {
  const char* name;
  // Writes what the reading needs, and gives the reading: it runs in a
  // process of its own and gives the message of its refusal.
  std::function<std::function<std::string()>(const test::ScratchDir&)> prepare;
  std::string message;
};

std::function<std::string()> decode_png_bytes(ByteVector bytes) {
  return [bytes = std::move(bytes)] { return opened_message(decode_image(bytes, ImageFormat::Png)); };
}

// One row per length a format lets a file declare.
std::vector<DeclaredLength> declared_lengths() {
  return {
      {"png_text_in_memory",
       [](const test::ScratchDir&) { return decode_png_bytes(png_declaring("tEXt", 0x7FFF'FFFF, 144)); },
       png_cut_short},
      {"png_text_of_61_bytes",
       [](const test::ScratchDir&) { return decode_png_bytes(png_declaring(test::png_head(8, 6, 8, 0), "tEXt", 0x7FFF'FFFF, 61)); },
       png_cut_short},
      {"png_compressed_text",
       [](const test::ScratchDir&) { return decode_png_bytes(png_declaring("zTXt", 0x6000'0000, 144)); },
       png_cut_short},
      {"png_international_text",
       [](const test::ScratchDir&) { return decode_png_bytes(png_declaring("iTXt", 0x7FFF'FFFF, 144)); },
       png_cut_short},
      {"png_suggested_palette",
       [](const test::ScratchDir&) { return decode_png_bytes(png_declaring("sPLT", 0x4000'0000, 144)); },
       png_cut_short},
      {"png_text_read_from_its_file",
       [](const test::ScratchDir& dir) -> std::function<std::string()> {
         const auto path = dir / "text.png";
         test::write_file(path, png_declaring("tEXt", 0x7FFF'FFFF, 144));
         return [path] { return opened_message(open_image_file(path)); };
       },
       png_cut_short},
      {"native_file_preview",
       [](const test::ScratchDir& dir) -> std::function<std::string()> {
         const auto path = dir / "preview.brv";
         test::write_file(path, native_with_preview(png_declaring("tEXt", 0x7FFF'FFFF, 144)));
         return [path] {
           const auto file = kyr_core::RegularFile::open(path);
           if (!file) return std::string("not opened");
           const auto preview = read_stored_preview(*file, path, 256);
           return preview ? std::string("opened") : preview.error().message();
         };
       },
       png_cut_short},
  };
}

TEST(DeclaredLength, IsRefusedWithoutBeingAllocated) {
  // A fresh process for each file, whose peak address space is where it stands.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::ScratchDir dir;
  for (const DeclaredLength& row : declared_lengths()) {
    const std::function<std::string()> read = row.prepare(dir);
    const auto read_and_measure = [&] {
      std::string message;
      const std::size_t grew = test::peak_address_space_growth([&] { message = read(); });
      std::fprintf(stderr, "%s: \"%s\", the address space grew by %zu MiB\n", row.name, message.c_str(), grew >> 20);
      std::exit(message == row.message && grew <= max_growth ? 0 : 1);
    };
    EXPECT_EXIT(read_and_measure(), testing::ExitedWithCode(0), "") << row.name << ": " << row.message;
  }
}

// What a file does hold is still read: a long comment, a colour profile and
// a chunk of no kind the reader knows are passed over for the picture.
TEST(DeclaredLength, MetadataTheFileHoldsIsPassedOver) {
  ByteVector png = palette_png_start();
  ByteVector text(std::size_t{3} << 20, 'a');
  const std::string keyword = "Comment";
  std::copy(keyword.begin(), keyword.end(), text.begin());
  text[keyword.size()] = 0;
  png_chunk(png, "tEXt", text);
  png_chunk(png, "iCCP", {'p', 0, 0, 0x78, 0x01, 0x03, 0, 0, 0, 0, 1});
  png_chunk(png, "quIx", ByteVector(100, 7));
  palette_png_end(png);
  const auto opened = decode_image(png, ImageFormat::Png);
  ASSERT_TRUE(opened) << opened.error().message();
  const kyr_core::Surface picture = kyr_doc::flatten_whole(opened->document);
  EXPECT_EQ(picture.width(), 8u);
  EXPECT_EQ(picture.pixels()[47], (kyr_core::ColorBgra{0, 0, 255, 255}));
}

}  // namespace
}  // namespace kyr_io
