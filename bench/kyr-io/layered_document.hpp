#pragma once
// The layered benchmark document: photo-like layers at varied opacities and
// blend modes, each the photo shifted by a few pixels, every fourth one with a
// raster mask.

#include <string>
#include <vector>

#include "kyr_core/blend.hpp"
#include "kyr_doc/document.hpp"
#include "photo.hpp"

namespace kyr_bench {

inline kyr_doc::Document layered_document(std::uint32_t side, std::size_t layer_count) {
  const kyr_core::Surface photo = photo_like(side, side);
  std::vector<kyr_doc::Layer> layers;
  std::vector<std::uint8_t> mask_values(std::size_t{side} * side);
  for (std::size_t i = 0; i < mask_values.size(); ++i) mask_values[i] = static_cast<std::uint8_t>(i % side / 16);
  for (std::size_t i = 0; i < layer_count; ++i) {
    kyr_doc::Layer layer;
    layer.properties.name = "Layer " + std::to_string(i + 1);
    layer.properties.is_background = i == 0;
    layer.properties.opacity = static_cast<std::uint8_t>(255 - i * 5);
    layer.properties.blend_mode = kyr_core::all_blend_modes[i % kyr_core::blend_mode_count];
    kyr_core::Surface pixels(side, side);
    pixels.paste(photo, static_cast<std::int32_t>(i * 3), static_cast<std::int32_t>(i * 2));
    layer.content = kyr_doc::Layer::Raster{std::move(pixels)};
    if (i % 4 == 3) layer.mask = kyr_doc::LayerMask::from_bytes(side, side, mask_values);
    layers.push_back(std::move(layer));
  }
  return kyr_doc::document_from_layers(side, side, std::move(layers));
}

}  // namespace kyr_bench
