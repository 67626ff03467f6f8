#pragma once
// Documents, contexts and masks for the tool tests.

#include <cstdint>
#include <optional>
#include <vector>

#include "kyr_brush/tip.hpp"
#include "kyr_core/color.hpp"
#include "kyr_core/mask.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/tool.hpp"

namespace kyr_tools::testing_support {

// Every pixel different from its neighbours, alpha varying too.
inline kyr_core::Surface patterned(std::uint32_t width, std::uint32_t height) {
  kyr_core::Surface s(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      s.row_mut(y)[x] = {static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 5 + x * 3),
                         static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(128 + (x + y) % 128)};
  return s;
}

// A document of one raster layer holding these pixels.
inline kyr_doc::Document raster_document(kyr_core::Surface pixels) {
  const std::uint32_t w = pixels.width();
  const std::uint32_t h = pixels.height();
  std::vector<kyr_doc::Layer> layers;
  layers.push_back(kyr_doc::Layer{kyr_doc::LayerProperties{"Layer 1"}, std::nullopt,
                                  kyr_doc::Layer::Raster{std::move(pixels)}});
  return kyr_doc::document_from_layers(w, h, std::move(layers));
}

// A full-strength mask over rect.
inline kyr_brush::PositionedMask solid_mask(kyr_core::RectI rect, std::uint8_t value = 255) {
  return {std::vector<std::uint8_t>(std::size_t{rect.width} * rect.height, value), rect.x, rect.y, rect.width,
          rect.height};
}

// A pointer sample at (x, y) with the given modifiers held.
inline ToolInput at(float x, float y, bool shift = false, bool secondary = false) {
  ToolInput in;
  in.position = {x, y};
  in.shift = shift;
  in.secondary = secondary;
  return in;
}

// Owns what a context lends.
struct Session {
  kyr_doc::Document document;
  kyr_doc::History history;
  std::size_t layer = 0;
  Environment env;

  explicit Session(kyr_doc::Document doc) : document(std::move(doc)) {}
  ToolContext context(bool editing_mask = false) { return ToolContext(document, history, layer, env, editing_mask); }
  const kyr_core::Surface& pixels(std::size_t index = 0) const {
    return *document.layers.at(index).pixel_target(false);
  }
};

}  // namespace kyr_tools::testing_support
