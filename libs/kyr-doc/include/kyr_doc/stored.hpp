#pragma once
// Layers, masks and documents as history keeps them once an edit takes them
// away. Raster pixels and raster masks go to the blob store; text and vector
// sources are kept as they are and rendered again when brought back, so a
// stored parametric layer costs its source, whatever its pixel size. Only a
// layer whose font is missing keeps its rendered pixels.
//
// A stored value owns its blob ids: it gives them back either by being
// restored (which reads and releases them) or by being discarded.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kyr_core/blend.hpp"
#include "kyr_core/mask.hpp"
#include "kyr_doc/blob.hpp"
#include "kyr_doc/layer.hpp"

namespace kyr_doc {

struct StoredMask {
  // A byte payload of width × height mask values.
  struct Raster {
    BlobId blob;
  };
  struct Vector {
    std::unique_ptr<VectorSource> shapes;
    Affine transform;
  };

  std::variant<Raster, Vector> kind;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool enabled = true;
  bool linked = true;
};

struct StoredLayer {
  // A raster layer: a pixel payload of width × height.
  struct Raster {
    BlobId pixels;
  };
  // A text or vector layer that is rendered again when restored.
  struct Parametric {
    Affine transform;
    std::unique_ptr<LayerSource> source;
  };
  // A text or vector layer whose font is missing: its pixels are kept.
  struct Kept {
    Affine transform;
    BlobId pixels = 0;
    std::uint64_t render_key = 0;
    std::unique_ptr<LayerSource> source;
  };
  using Content = std::variant<Raster, Parametric, Kept>;

  Content content;
  std::string name;
  bool visible = true;
  bool is_background = false;
  kyr_core::BlendMode blend_mode = kyr_core::BlendMode::Normal;
  std::uint8_t opacity = 255;
  std::optional<StoredMask> mask;
  // The content surface's size when stored.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

using StoredContent = StoredLayer::Content;

// A selection as a byte payload of width × height values.
struct StoredSelection {
  BlobId blob = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct StoredDocument {
  std::optional<StoredSelection> selection;
  // Bottom first.
  std::vector<StoredLayer> layers;
  double dpi = 96.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

StoredLayer store_layer(BlobStore& store, const Layer& layer);
StoredMask store_mask(BlobStore& store, const LayerMask& mask);
// The selection's values as a compressed byte payload.
StoredSelection store_selection(BlobStore& store, const kyr_core::Mask& selection);

// Brings a stored layer or mask back, reading and releasing its blobs and
// rendering parametric content and vector masks at the stored size.
Layer restore_layer(BlobStore& store, StoredLayer stored);
LayerMask restore_mask(BlobStore& store, StoredMask stored);
// The selection's values with their bounds left to be computed.
kyr_core::Mask restore_selection(BlobStore& store, const StoredSelection& stored);

// Releases the blobs without reading them.
void discard_stored_layer(BlobStore& store, StoredLayer stored);
void discard_stored_mask(BlobStore& store, StoredMask stored);
void discard_stored_document(BlobStore& store, StoredDocument stored);

}  // namespace kyr_doc
