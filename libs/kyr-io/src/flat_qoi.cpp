// QOI decoding. The reference qoi.h's implementation lives in this file for
// the writer; other files include qoi.h for the declarations only.

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "flat.hpp"
#include "kyr_core/try.hpp"
#include "kyr_io/open.hpp"

namespace kyr_io {

namespace {

// The QOI chunks decoded straight into the surface, so that the picture is
// allocated once (qoi.h hands back a buffer of its own to be converted). A
// stream whose chunks end before the last pixel is cut short: qoi.h would
// repeat the last pixel to the end of the picture.
bool decode_qoi_chunks(Bytes chunks, kyr_core::Surface& surface) {
  std::array<kyr_core::ColorBgra, 64> seen{};
  kyr_core::ColorBgra px{0, 0, 0, 255};
  const std::span<kyr_core::ColorBgra> out = surface.pixels_mut();
  std::size_t at = 0, filled = 0;
  while (filled < out.size()) {
    if (at >= chunks.size()) return false;
    const std::uint8_t op = chunks[at++];
    std::size_t run = 1;
    if (op == QOI_OP_RGB || op == QOI_OP_RGBA) {
      const std::size_t n = op == QOI_OP_RGB ? 3 : 4;
      if (chunks.size() - at < n) return false;
      px.r = chunks[at], px.g = chunks[at + 1], px.b = chunks[at + 2];
      if (n == 4) px.a = chunks[at + 3];
      at += n;
    } else if ((op & QOI_MASK_2) == QOI_OP_INDEX) {
      px = seen[op];
    } else if ((op & QOI_MASK_2) == QOI_OP_DIFF) {
      px.r = static_cast<std::uint8_t>(px.r + ((op >> 4) & 3) - 2);
      px.g = static_cast<std::uint8_t>(px.g + ((op >> 2) & 3) - 2);
      px.b = static_cast<std::uint8_t>(px.b + (op & 3) - 2);
    } else if ((op & QOI_MASK_2) == QOI_OP_LUMA) {
      if (at >= chunks.size()) return false;
      const std::uint8_t second = chunks[at++];
      const int dg = (op & 0x3F) - 32;
      px.r = static_cast<std::uint8_t>(px.r + dg - 8 + ((second >> 4) & 0x0F));
      px.g = static_cast<std::uint8_t>(px.g + dg);
      px.b = static_cast<std::uint8_t>(px.b + dg - 8 + (second & 0x0F));
    } else {
      run = std::min<std::size_t>((op & 0x3F) + 1, out.size() - filled);
    }
    // As qoi.h does after every chunk, the first run's pixel included.
    seen[(px.r * 3 + px.g * 5 + px.b * 7 + px.a * 11) % 64] = px;
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(filled), run, px);
    filled += run;
  }
  return true;
}

}  // namespace

Decoded decode_qoi(Bytes bytes) {
  const auto bad = [](std::string_view what) { return std::unexpected(CodecError::decoding(qoi_name, what)); };
  constexpr std::size_t header_size = 14;
  constexpr std::uint8_t end_marker[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  if (bytes.size() < header_size + sizeof end_marker || std::memcmp(bytes.data(), "qoif", 4) != 0) {
    return bad("not a QOI file");
  }
  const std::uint32_t width = read_be32(bytes, 4), height = read_be32(bytes, 8);
  if (width == 0 || height == 0) return bad("the image is empty");
  KYR_TRY(check_decode_limit(qoi_name, width, height));
  // No op describes more pixels per byte than a one-byte run of 62, so a
  // header declaring more than that is refused before anything is allocated.
  constexpr std::uint64_t max_pixels_per_byte = 62;
  const std::uint64_t data_size = bytes.size() - header_size - sizeof end_marker;
  if (std::uint64_t{width} * height > data_size * max_pixels_per_byte) {
    return bad("the data is too short for the declared size");
  }
  if (bytes[12] != 3 && bytes[12] != 4) return bad("invalid channel count");
  // A stream without its end marker is cut short.
  if (std::memcmp(bytes.data() + bytes.size() - sizeof end_marker, end_marker, sizeof end_marker) != 0) {
    return bad("the data ends before the end marker");
  }
  kyr_core::Surface surface(width, height);
  if (!decode_qoi_chunks(bytes.subspan(header_size, static_cast<std::size_t>(data_size)), surface)) {
    return bad("the data ends before the last pixel");
  }
  return surface;
}

}  // namespace kyr_io
