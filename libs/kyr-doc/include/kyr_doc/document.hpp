#pragma once
// An open image: a stack of layers of one size, an optional selection and a
// resolution. Owned and changed by the UI thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kyr_core/mask.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_doc/layer.hpp"

namespace kyr_doc {

struct History;

struct Document {
  // Bottom layer first. The content surface and the mask surface of every
  // layer are exactly width × height.
  std::vector<Layer> layers;
  // Absent when nothing is selected; canvas-sized otherwise.
  std::optional<kyr_core::Mask> selection;
  double dpi = 96.0;
  // Raised whenever the selection changes and when all layers are replaced;
  // the canvas redraws the selection outline when it differs from the one it drew.
  std::uint64_t revision = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // No layers, 0 × 0.
  Document() = default;
  // One opaque white background layer named "Background".
  Document(std::uint32_t width, std::uint32_t height);

  // Inserts at index (0 = bottom); the layer must be of the canvas size.
  void insert_layer(std::size_t index, Layer layer);
  // New size and layers; the selection goes.
  void replace_layers(std::uint32_t width, std::uint32_t height, std::vector<Layer> layers);
  // Installs a selection without recording anything.
  void replace_selection(std::optional<kyr_core::Mask> selection);
  // The selection's bounds, or the whole canvas without a selection.
  kyr_core::RectI selection_bounds() const;

  // The raster pixels or raster mask of a layer, as `Layer::pixel_target`;
  // null for a missing layer.
  kyr_core::Surface* pixel_target(std::size_t layer, bool on_mask);

  // Replaces the selection and records the change, unless nothing changes;
  // true when recorded.
  bool set_selection(History& history, std::optional<kyr_core::Mask> selection, std::string_view title,
                     std::uint8_t icon);
  // Selects the whole canvas as "Select All"; nothing when all is selected.
  void select_all(History& history);
};

// A document of these layers, each checked against the size; no selection.
Document document_from_layers(std::uint32_t width, std::uint32_t height, std::vector<Layer> layers);

// The visible stack composited inside rect (clipped to the canvas); output
// pixel (x, y) is canvas pixel (x + rect.x, y + rect.y).
kyr_core::Surface flatten_document(const Document& document, kyr_core::RectI rect);

}  // namespace kyr_doc
