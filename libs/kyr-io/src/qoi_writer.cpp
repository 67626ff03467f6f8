// The QOI writer through qoi.h: four channels, sRGB with linear alpha.

#define QOI_NO_STDIO
#include <qoi.h>

#include <cstdlib>

#include "codecs.hpp"
#include "flat.hpp"
#include "writer_pixels.hpp"

namespace kyr_io {

namespace {

constexpr std::uint64_t max_pixels = 400'000'000;

}  // namespace

std::expected<FileBytes, ImageFileError> write_qoi(const kyr_core::Surface& image) {
  // qoi.h refuses a height of max_pixels / width or more, which reaches a
  // little below the pixel limit for some widths; those are refused the same way.
  if (image.width() == 0 || image.height() == 0 || image.height() >= max_pixels / image.width()) {
    return std::unexpected(CodecError::dimension_mismatch());
  }
  const auto samples = rgba_samples(image);
  const qoi_desc desc{image.width(), image.height(), 4, QOI_SRGB};
  int length = 0;
  void* encoded = qoi_encode(samples.data(), &desc, &length);
  if (!encoded) return std::unexpected(CodecError::encoding(qoi_name, "out of memory"));
  const auto* bytes = static_cast<const std::uint8_t*>(encoded);
  FileBytes out = reserve_file_bytes(static_cast<std::size_t>(length));
  out.assign(bytes, bytes + length);
  std::free(encoded);
  return out;
}

}  // namespace kyr_io
