#include "kyr_doc/document.hpp"

#include <algorithm>

#include "kyr_core/blend.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_doc {

using kyr_core::ColorBgra;
using kyr_core::RectI;
using kyr_core::Surface;

namespace {

void check_layer_size(const Layer& layer, std::uint32_t width, std::uint32_t height) {
  const Surface& content = layer.content_surface();
  KYR_CHECK(content.width() == width && content.height() == height, "layers must match the document size");
  if (layer.mask) {
    const Surface& mask = layer.mask->surface();
    KYR_CHECK(mask.width() == width && mask.height() == height, "layers must match the document size");
  }
}

// Whether the layer adds anything to the composite.
bool drawn(const Layer& layer) { return layer.properties.visible && layer.properties.opacity != 0; }

}  // namespace

Document::Document(std::uint32_t width, std::uint32_t height) : width(width), height(height) {
  layers.push_back(Layer{LayerProperties{"Background", true, true, kyr_core::BlendMode::Normal, 255}, std::nullopt,
                         Layer::Raster{Surface::filled(width, height, ColorBgra::from_u32(0xFFFFFFFF))}});
}

void Document::insert_layer(std::size_t index, Layer layer) {
  KYR_CHECK(index <= layers.size(), "layer index out of range");
  check_layer_size(layer, width, height);
  layers.insert(layers.begin() + static_cast<std::ptrdiff_t>(index), std::move(layer));
}

void Document::replace_layers(std::uint32_t new_width, std::uint32_t new_height, std::vector<Layer> new_layers) {
  for (const Layer& layer : new_layers) check_layer_size(layer, new_width, new_height);
  width = new_width;
  height = new_height;
  layers = std::move(new_layers);
  selection.reset();
  ++revision;
}

void Document::replace_selection(std::optional<kyr_core::Mask> new_selection) {
  selection = std::move(new_selection);
  ++revision;
}

RectI Document::selection_bounds() const { return selection ? selection->bounds() : RectI{0, 0, width, height}; }

Surface* Document::pixel_target(std::size_t layer, bool on_mask) {
  return layer < layers.size() ? layers[layer].pixel_target(on_mask) : nullptr;
}

Document document_from_layers(std::uint32_t width, std::uint32_t height, std::vector<Layer> layers) {
  for (const Layer& layer : layers) check_layer_size(layer, width, height);
  Document document;
  document.width = width;
  document.height = height;
  document.layers = std::move(layers);
  return document;
}

RowFlattener::RowFlattener(const Document& document) {
  for (const Layer& layer : document.layers) {
    if (drawn(layer)) stack_.push_back(&layer);
  }
}

std::span<const ColorBgra> RowFlattener::row(std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                                             std::span<ColorBgra> out) {
  const std::span<ColorBgra> row = out.first(x1 - x0);
  for (std::size_t i = 0; i < stack_.size(); ++i) {
    const LayerProperties& p = stack_[i]->properties;
    const std::span<const ColorBgra> source = stack_[i]->composite_row(y, x0, x1, scratch_);
    if (i == 0 && p.blend_mode == kyr_core::BlendMode::Normal && p.opacity == 255) {
      // Masked layers lend their rows through the scratch; unmasked ones lend their own.
      if (stack_.size() == 1) return source;
      std::ranges::copy(source, row.begin());
    } else {
      if (i == 0) std::ranges::fill(row, ColorBgra{});
      kyr_core::blend_row(p.blend_mode, row, source, p.opacity);
    }
  }
  if (stack_.empty()) std::ranges::fill(row, ColorBgra{});
  return row;
}

Surface flatten_document(const Document& document, RectI rect) {
  const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(rect.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(rect.right(), document.width);
  const std::int64_t y1 = std::min<std::int64_t>(rect.bottom(), document.height);
  if (x0 >= x1 || y0 >= y1) return {};
  Surface out(static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0));
  if (std::ranges::none_of(document.layers, drawn)) return out;

  const auto cx0 = static_cast<std::uint32_t>(x0);
  const auto cx1 = static_cast<std::uint32_t>(x1);
  kyr_core::parallel_rows(out.height(), 8, [&](std::uint32_t j0, std::uint32_t j1) {
    RowFlattener flattener(document);
    for (std::uint32_t j = j0; j < j1; ++j) {
      const std::span<ColorBgra> row = out.row_mut(j);
      const std::span<const ColorBgra> made = flattener.row(static_cast<std::uint32_t>(y0) + j, cx0, cx1, row);
      if (made.data() != row.data()) std::ranges::copy(made, row.begin());
    }
  });
  return out;
}

Surface flatten_whole(const Document& document) {
  const Layer* only = nullptr;
  for (const Layer& layer : document.layers) {
    if (!drawn(layer)) continue;
    if (only) return flatten_document(document, {0, 0, document.width, document.height});
    only = &layer;
  }
  // What flatten_document copies unchanged into a transparent canvas.
  if (only && only->properties.blend_mode == kyr_core::BlendMode::Normal && only->properties.opacity == 255 &&
      !(only->mask && only->mask->enabled)) {
    return only->content_surface();
  }
  return flatten_document(document, {0, 0, document.width, document.height});
}

}  // namespace kyr_doc
