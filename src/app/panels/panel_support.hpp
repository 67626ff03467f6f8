#pragma once
// Small services of the panels that sheets call: putting a saved copy of a
// layer's content back, and telling whether two effect values are the same.

#include <cstddef>
#include <variant>
#include <vector>

#include "kyr_doc/layer.hpp"
#include "kyr_effects/effect.hpp"

namespace brelva {

// A layer's content as a sheet found it when it opened.
struct LayerSnapshot {
  struct Pixels {
    kyr_core::Surface surface;
  };
  struct VectorShapes {
    kyr_doc::VectorSource shapes;
    kyr_doc::Affine transform;
  };
  struct TextContent {
    kyr_doc::TextSource source;
    kyr_doc::Affine transform;
  };
  std::size_t layer = 0;
  std::variant<Pixels, VectorShapes, TextContent> content;
};

// Puts the content back into the layer: pixels into a raster layer of the
// same size, a source into its parametric layer, which renders it again.
// Records nothing and marks nothing; the caller does both. A missing layer,
// pixels for a parametric layer or pixels of another size stop the program.
void restore_layer_snapshot(const LayerSnapshot& snapshot, std::vector<kyr_doc::Layer>& layers);

// Same kind and equal payloads; numbers compare as numbers, so NaN differs
// from itself and -0 equals +0.
bool effect_option_value_eq(const kyr_effects::ParamValue& a, const kyr_effects::ParamValue& b);

}  // namespace brelva
