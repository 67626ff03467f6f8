// The refusals that came in a decoding library's own words (its limits, its
// status names, its parser's state) are told in the user's: one row per file
// that made a library speak, with the whole message the user reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "io_test_support.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "layered_test_support.hpp"

namespace kyr_io {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes small_jpeg() {
  kyr_core::Surface picture(16, 8);
  for (std::uint32_t i = 0; i < 16 * 8; ++i)
    picture.pixels_mut()[i] = {static_cast<std::uint8_t>(i * 2), 90, static_cast<std::uint8_t>(255 - i), 255};
  auto jpeg = encode_image(single_image_document(std::move(picture)), ImageFormat::Jpeg, SaveOptions{});
  return jpeg ? std::move(*jpeg) : Bytes{};
}

// Where the two marker bytes first stand.
std::size_t marker_at(const Bytes& bytes, std::uint8_t marker) {
  const std::array<std::uint8_t, 2> wanted{0xFF, marker};
  return static_cast<std::size_t>(std::ranges::search(bytes, wanted).begin() - bytes.begin());
}

// The frame header declares a picture 65,535 pixels wide: within the editor's
// limit for a picture 8 rows high, past the JPEG library's.
Bytes jpeg_wider_than_its_library_reads() {
  Bytes jpeg = small_jpeg();
  const std::size_t frame = marker_at(jpeg, 0xC0);
  jpeg.at(frame + 7) = 0xFF;
  jpeg.at(frame + 8) = 0xFF;
  return jpeg;
}

// The quantisation table's marker declares its length, and the file ends there.
Bytes jpeg_whose_marker_declares_past_the_end() {
  Bytes jpeg = small_jpeg();
  jpeg.resize(marker_at(jpeg, 0xDB) + 6);
  return jpeg;
}

// A lossless WebP of 8 × 8 whose coded data is noise.
Bytes webp_of_noise() {
  Bytes data{0x2F};
  test::put_le32(data, 7u | (7u << 14));
  for (int i = 0; i < 64; ++i) data.push_back(static_cast<std::uint8_t>(0xA7 * i + 0x3D));
  Bytes out{'R', 'I', 'F', 'F'};
  test::put_le32(out, static_cast<std::uint32_t>(4 + 8 + data.size()));
  out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  test::put_le32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A JPEG XL container whose first box after the file type declares 2 GiB
// before any codestream.
Bytes jpeg_xl_with_a_box_past_the_end() {
  Bytes out{0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  test::put_be32(out, 20);
  out.insert(out.end(), {'f', 't', 'y', 'p', 'j', 'x', 'l', ' ', 0, 0, 0, 0, 'j', 'x', 'l', ' '});
  test::put_be32(out, 0x8000'0000u);
  out.insert(out.end(), {'E', 'x', 'i', 'f'});
  out.resize(out.size() + 64, 0);
  return out;
}

TEST(LibraryWords, ALibrarysRefusalIsToldInTheUsersWords) {
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    ImageFormat format;
    std::string message;
  };
  const Case cases[] = {
      {"jpeg_wider_than_its_library_reads", jpeg_wider_than_its_library_reads, ImageFormat::Jpeg,
       "This JPEG image is too large to open: a JPEG picture opens up to 65,500 pixels wide and high"},
      {"jpeg_whose_marker_declares_past_the_end", jpeg_whose_marker_declares_past_the_end, ImageFormat::Jpeg,
       "Format error decoding JPEG: the file ends before its picture does (it may be cut short)"},
      {"jpeg_of_another_kind", [] { return test::bytes_of("GIF89a and what follows"); }, ImageFormat::Jpeg,
       "Format error decoding JPEG: the file is not a JPEG file"},
      {"webp_of_noise", webp_of_noise, ImageFormat::WebP,
       "Format error decoding WebP: the file is damaged: its picture data cannot be read"},
      {"jpeg_xl_with_a_box_past_the_end", jpeg_xl_with_a_box_past_the_end, ImageFormat::JpegXl,
       "This JPEG XL image is damaged or unsupported: the file ends before its picture does (it may be cut short)"},
      {"jpeg_xl_of_another_kind", [] { return Bytes(64, 0x11); }, ImageFormat::JpegXl,
       "This JPEG XL image is damaged or unsupported: the file is not a JPEG XL file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.make();
    ASSERT_FALSE(bytes.empty());
    const auto opened = decode_image(bytes, c.format);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), c.message);
  }
}

}  // namespace
}  // namespace kyr_io
