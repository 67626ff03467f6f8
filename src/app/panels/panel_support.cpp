/*
 * Puts a layer's saved content back according to the kind the snapshot holds, and compares two
 * effect values through the equality of their own type.
 */
#include "app/panels/panel_support.hpp"

#include "kyr_core/check.hpp"

namespace brelva {

void restore_layer_snapshot(const LayerSnapshot& snapshot, std::vector<kyr_doc::Layer>& layers) {
  // Checked first because the index is used unguarded on the next line; a snapshot of layer 2
  // needs at least three layers.
  KYR_CHECK(snapshot.layer < layers.size(), "snapshot layer out of range");
  kyr_doc::Layer& layer = layers[snapshot.layer];
  if (const auto* pixels = std::get_if<LayerSnapshot::Pixels>(&snapshot.content)) {
    auto* raster = std::get_if<kyr_doc::Layer::Raster>(&layer.content);
    KYR_CHECK(raster != nullptr, "only raster layers take pixels");
    KYR_CHECK(raster->pixels.width() == pixels->surface.width() && raster->pixels.height() == pixels->surface.height(),
              "layer surfaces keep the document size");
    raster->pixels = pixels->surface;
  } else if (const auto* shapes = std::get_if<LayerSnapshot::VectorShapes>(&snapshot.content)) {
    // Source and transform go back in one call, so the layer never holds one without the other.
    layer.set_source(shapes->shapes, shapes->transform);
  } else if (const auto* text = std::get_if<LayerSnapshot::TextContent>(&snapshot.content)) {
    layer.set_source(text->source, text->transform);
  }
}

bool effect_option_value_eq(const kyr_effects::ParamValue& a, const kyr_effects::ParamValue& b) {
  // Every alternative compares its numbers with ==, which is the rule wanted.
  return a == b;
}

}  // namespace brelva
