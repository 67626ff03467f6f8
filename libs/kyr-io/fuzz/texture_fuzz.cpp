// libFuzzer target for the texture readers: any bytes read as DDS, KTX 1.1
// and KTX2 end in a one-layer document of the declared size or in an error,
// never in a crash, a hang or an allocation the file cannot justify.

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "kyr_io/open.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kyr_io::ImageFormat;
  const std::span<const std::uint8_t> bytes(data, size);
  for (ImageFormat format : {ImageFormat::Dds, ImageFormat::Ktx, ImageFormat::Ktx2}) {
    const auto document = kyr_io::decode_by_format(bytes, format);
    if (!document) {
      if (document.error().message().empty()) __builtin_trap();
      continue;
    }
    if (document->layers.size() != 1) __builtin_trap();
    const auto* raster = std::get_if<kyr_doc::Layer::Raster>(&document->layers.front().content);
    if (!raster || raster->pixels.width() != document->width || raster->pixels.height() != document->height) {
      __builtin_trap();
    }
  }
  return 0;
}
