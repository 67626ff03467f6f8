// libFuzzer target for the object-graph parser and the layered-document
// import built on it: any bytes end in a graph or a message, and in a
// document whose layers all have its size or in an error with a message.

#include <cstddef>
#include <cstdint>
#include <span>

#include "../src/nrbf.hpp"
#include "../src/pdn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyr_io;
  const std::span<const std::uint8_t> bytes(data, size);

  const auto graph = parse_nrbf(bytes);
  if (graph) {
    if (graph->end > size) __builtin_trap();
  } else if (graph.error().message.empty()) {
    __builtin_trap();
  }

  const auto document = read_paint_net(bytes);
  if (!document) {
    if (document.error().message().empty()) __builtin_trap();
    return 0;
  }
  if (document->layers.empty()) __builtin_trap();
  for (const kyr_doc::Layer& layer : document->layers) {
    const kyr_core::Surface& pixels = layer.content_surface();
    if (pixels.width() != document->width || pixels.height() != document->height) __builtin_trap();
  }
  return 0;
}
