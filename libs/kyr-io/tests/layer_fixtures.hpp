/*
 * Each builder returns a finished layer by value, so calls can be nested: with_mask takes a layer
 * from another builder and hands it back masked. Pixels stay as the Surface constructor leaves
 * them.
 */
#pragma once
// Small documents for the format tests: layers of each kind, built directly
// without rendering, since only their kinds, masks and marks matter here.

#include <string>

#include "kyr_doc/document.hpp"

namespace kyr_io::test {

inline kyr_doc::Layer raster_layer(std::uint32_t w, std::uint32_t h, std::string name = "Raster") {
  kyr_doc::Layer layer;
  layer.properties.name = std::move(name);
  layer.content = kyr_doc::Layer::Raster{kyr_core::Surface(w, h)};
  return layer;
}

// The two font settings are independent: font_missing is set as given, whether or not a family is
// named. Without a family the source keeps its default font.
inline kyr_doc::Layer text_layer(std::uint32_t w, std::uint32_t h, std::string name, bool font_missing,
                                 std::optional<std::string> family = std::nullopt) {
  kyr_doc::Layer layer;
  layer.properties.name = std::move(name);
  kyr_doc::Layer::Text text;
  text.source.text = "Hello";
  if (family) text.source.installed = kyr_content::InstalledFont{*family, 42};
  text.rendered = kyr_core::Surface(w, h);
  text.font_missing = font_missing;
  layer.content = std::move(text);
  return layer;
}

inline kyr_doc::Layer vector_layer(std::uint32_t w, std::uint32_t h, std::string name, bool font_missing = false) {
  kyr_doc::Layer layer;
  layer.properties.name = std::move(name);
  kyr_doc::Layer::Vector vector;
  vector.rendered = kyr_core::Surface(w, h);
  vector.font_missing = font_missing;
  layer.content = std::move(vector);
  return layer;
}

inline kyr_doc::Layer with_mask(kyr_doc::Layer layer, std::uint32_t w, std::uint32_t h) {
  // Every mask value is 255. Widening w first keeps the product from wrapping in 32 bits.
  std::vector<std::uint8_t> values(std::size_t{w} * h, 255);
  layer.mask = kyr_doc::LayerMask::from_bytes(w, h, values);
  return layer;
}

}  // namespace kyr_io::test
