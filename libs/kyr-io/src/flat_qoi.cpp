// QOI through the reference qoi.h. Its implementation lives in this file;
// other files include qoi.h for the declarations only.

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "flat.hpp"
#include "kyr_core/try.hpp"
#include "kyr_io/open.hpp"

namespace kyr_io {

Decoded decode_qoi(Bytes bytes) {
  const auto bad = [](std::string_view what) { return std::unexpected(CodecError::decoding(qoi_name, what)); };
  constexpr std::size_t header_size = 14;
  constexpr std::uint8_t end_marker[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  if (bytes.size() < header_size + sizeof end_marker || std::memcmp(bytes.data(), "qoif", 4) != 0) {
    return bad("not a QOI file");
  }
  const std::uint32_t width = read_be32(bytes, 4), height = read_be32(bytes, 8);
  if (width == 0 || height == 0) return bad("the image is empty");
  KYR_TRY(check_decode_limit(width, height));
  // No op describes more pixels per byte than a one-byte run of 62, so a
  // header declaring more than that is refused before anything is allocated.
  constexpr std::uint64_t max_pixels_per_byte = 62;
  const std::uint64_t data_size = bytes.size() - header_size - sizeof end_marker;
  if (std::uint64_t{width} * height > data_size * max_pixels_per_byte) {
    return bad("the data is too short for the declared size");
  }
  if (bytes[12] != 3 && bytes[12] != 4) return bad("invalid channel count");
  if (bytes.size() > INT_MAX) return std::unexpected(CodecError::memory_limit());
  // qoi.h repeats the last pixel when the data runs out; a stream without
  // its end marker is refused instead.
  if (std::memcmp(bytes.data() + bytes.size() - sizeof end_marker, end_marker, sizeof end_marker) != 0) {
    return bad("the data ends before the end marker");
  }
  qoi_desc desc{};
  void* pixels = qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 4);
  if (!pixels) return bad("invalid header");
  kyr_core::Surface surface =
      surface_from_rgba8({static_cast<const std::uint8_t*>(pixels), std::size_t{width} * height * 4}, width, height);
  std::free(pixels);
  return surface;
}

}  // namespace kyr_io
