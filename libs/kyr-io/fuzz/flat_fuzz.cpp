// libFuzzer target for the flat readers: the first byte picks the format, the
// rest is read as a file of it. Any bytes end in a picture or in an error with
// a message, never in a crash, a hang or an allocation beyond what the data
// can describe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kyr_io/open.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kyr_io::ImageFormat;
  constexpr std::array formats{ImageFormat::Png,  ImageFormat::Jpeg,   ImageFormat::Bmp,  ImageFormat::Gif,
                               ImageFormat::Tiff, ImageFormat::Tga,    ImageFormat::WebP, ImageFormat::Qoi,
                               ImageFormat::Ico,  ImageFormat::Netpbm, ImageFormat::Avif, ImageFormat::JpegXl};
  if (size == 0) return 0;
  const ImageFormat format = formats[data[0] % formats.size()];
  auto decoded = kyr_io::decode_image(std::span(data + 1, size - 1), format);
  if (!decoded && decoded.error().message().empty()) __builtin_trap();
  return 0;
}
