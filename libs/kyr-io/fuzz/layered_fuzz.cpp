// libFuzzer target for the layered formats: any bytes opened as a native file
// and as an OpenRaster file end in a document or in an error, never in a
// crash, a hang or an allocation beyond the decode limits; a document that
// opens saves again.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyr_io;
  const std::span<const std::uint8_t> bytes(data, size);
  for (const ImageFormat format : {ImageFormat::Native, ImageFormat::OpenRaster}) {
    auto loaded = decode_image(bytes, format);
    if (!loaded) {
      if (loaded.error().message().empty()) __builtin_trap();
      continue;
    }
    // Keep the re-save cheap: fuzzed sizes can be large but empty.
    const kyr_doc::Document& document = loaded->document;
    if (std::uint64_t{document.width} * document.height * document.layers.size() > (std::uint64_t{1} << 22)) continue;
    if (!encode_image(document, format, SaveOptions{})) __builtin_trap();
  }
  return 0;
}
