// The BMP writer: 24-bit over white with the plain 40-byte header, or 32-bit
// with bit-field masks in the 108-byte header; rows bottom to top, no
// resolution recorded.

#include <cstring>

#include "codecs.hpp"
#include "flat.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_io/save.hpp"
#include "writer_pixels.hpp"

namespace kyr_io {

namespace {

constexpr std::size_t file_header_size = 14;

void put16(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v), at[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::expected<FileBytes, ImageFileError> write_bmp(const kyr_core::Surface& image, BmpDepth depth) {
  const bool alpha = depth == BmpDepth::Bits32;
  const std::uint32_t width = image.width(), height = image.height();
  const std::uint64_t info_size = alpha ? 108 : 40;
  const std::uint64_t offset = file_header_size + info_size;
  const std::uint64_t row = alpha ? std::uint64_t{width} * 4 : (std::uint64_t{width} * 3 + 3) / 4 * 4;
  const std::uint64_t data_size = row * height;
  if (row > UINT32_MAX || data_size > UINT32_MAX) return std::unexpected(CodecError::dimension_mismatch());
  if (offset + data_size > UINT32_MAX) {
    return std::unexpected(CodecError::encoding(bmp_name, "calculated BMP header size larger than 2^32"));
  }

  FileBytes out = reserve_file_bytes(offset + data_size);
  out.resize(offset + data_size);
  std::uint8_t* h = out.data();
  h[0] = 'B', h[1] = 'M';
  put32(h + 2, static_cast<std::uint32_t>(out.size()));
  put32(h + 10, static_cast<std::uint32_t>(offset));
  std::uint8_t* info = h + file_header_size;
  put32(info, static_cast<std::uint32_t>(info_size));
  // The size checks keep both sides of a picture with pixels below 2^31, as
  // the header's signed fields need.
  put32(info + 4, width);
  put32(info + 8, height);  // positive: bottom row first
  put16(info + 12, 1);
  put16(info + 14, alpha ? 32 : 24);
  put32(info + 16, alpha ? 3 : 0);
  put32(info + 20, static_cast<std::uint32_t>(data_size));
  if (alpha) {
    put32(info + 40, 0x00FF0000);
    put32(info + 44, 0x0000FF00);
    put32(info + 48, 0x000000FF);
    put32(info + 52, 0xFF000000);
    put32(info + 56, 0x73524742);  // "sRGB"
  }

  std::uint8_t* pixels = out.data() + offset;
  kyr_core::parallel_rows(height, 64, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const auto src = image.row(y);
      std::uint8_t* dst = pixels + (height - 1 - y) * row;
      if (alpha) {
        // b, g, r, a is the pixels' own memory order.
        std::memcpy(dst, src.data(), src.size() * 4);
        continue;
      }
      for (const kyr_core::ColorBgra& p : src) {
        const auto [r, g, b] = composite_over_white(p);
        dst[0] = b, dst[1] = g, dst[2] = r;
        dst += 3;
      }
    }
  });
  return out;
}

}  // namespace kyr_io
