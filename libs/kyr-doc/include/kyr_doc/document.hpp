#pragma once
// An open image: a stack of layers of one size, an optional selection and a
// resolution. Owned and changed by the UI thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kyr_core/color.hpp"
#include "kyr_core/mask.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_doc/history_icon.hpp"
#include "kyr_doc/layer.hpp"
#include "kyr_doc/limits.hpp"

namespace kyr_doc {

class History;

enum class FlipDirection : std::uint8_t { Horizontal = 0, Vertical = 1 };

// How a new raster mask starts.
enum class MaskInit : std::uint8_t {
  // Opaque white: the whole layer shows.
  RevealAll = 0,
  // Opaque black: the whole layer is hidden.
  HideAll = 1,
  // Gray of the selection values; without a selection as RevealAll.
  FromSelection = 2,
};

enum class RotateKind : std::uint8_t { Clockwise = 0, Half = 1, CounterClockwise = 2 };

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

  // Whether `count` more layers keep the document within max_layers. Every
  // path that adds layers asks first; insert_layer itself does not.
  bool can_add_layers(std::size_t count = 1) const {
    return count <= max_layers && layers.size() <= max_layers - count;
  }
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
                     HistoryIcon icon);
  // Selects the whole canvas as "Select All"; nothing when all is selected.
  void select_all(History& history);

  // The operations below record one history entry under their title, or
  // nothing at all when their precondition does not hold (a missing layer,
  // the wrong kind of layer or mask, nothing to do). A returned layer index is
  // the layer the caller makes active; none means nothing was recorded.

  // Selection. Fill and erase work on the raster pixels, or with on_mask on
  // the raster mask, inside the selection's bounds (the whole canvas without
  // a selection); erase needs a selection and drops it.
  std::optional<std::size_t> fill_selection(History& history, std::size_t layer, bool on_mask,
                                            kyr_core::ColorBgra color);
  std::optional<std::size_t> erase_selection(History& history, std::size_t layer, bool on_mask);
  // Without a selection, selects the whole canvas.
  void invert_selection(History& history);
  // The selection becomes the mask's values, whether the mask is enabled or not.
  std::optional<std::size_t> selection_from_mask(History& history, std::size_t layer);

  // Layers. `active` is the active layer; the new one goes just above it.
  // Adding and duplicating do nothing at max_layers.
  std::optional<std::size_t> add_layer(History& history, std::size_t active);
  // The last layer is never deleted.
  std::optional<std::size_t> delete_layer(History& history, std::size_t layer);
  std::optional<std::size_t> duplicate_layer(History& history, std::size_t layer);
  std::optional<std::size_t> move_layer_up(History& history, std::size_t layer);
  std::optional<std::size_t> move_layer_down(History& history, std::size_t layer);
  // Carries the layer step by step; the layers in between move one step toward `from`.
  std::optional<std::size_t> move_layer_to(History& history, std::size_t from, std::size_t to);
  // Composites the layer, through its enabled mask and with its blend mode and
  // opacity, into the raster layer below it, and removes it.
  std::optional<std::size_t> merge_layer_down(History& history, std::size_t layer);
  // Mirrors the layer, and its mask when linked, about the canvas centre.
  std::optional<std::size_t> flip_layer(History& history, std::size_t layer, FlipDirection direction);
  // A text or vector layer keeps its rendered pixels as raster pixels.
  std::optional<std::size_t> rasterize_layer(History& history, std::size_t layer);
  // Records a properties change already written into the layer; `previous` is
  // what they were. Nothing when nothing differs.
  std::optional<std::size_t> record_layer_properties(History& history, std::size_t layer, LayerProperties previous);
  // Records a source and transform change already made to a parametric layer,
  // unless source and transform are unchanged.
  void record_source_edit(History& history, std::size_t layer, LayerSource previous_source,
                          const Affine& previous_transform, std::string_view title, HistoryIcon icon);

  // Layer masks. A new mask has the canvas size and is enabled and linked.
  std::optional<std::size_t> add_layer_mask(History& history, std::size_t layer, MaskInit init);
  // An empty vector mask, which shows the whole layer.
  std::optional<std::size_t> add_vector_mask(History& history, std::size_t layer);
  std::optional<std::size_t> delete_layer_mask(History& history, std::size_t layer);
  // Bakes an enabled mask into the raster pixels' alpha, then removes the mask.
  std::optional<std::size_t> apply_layer_mask(History& history, std::size_t layer);
  // A vector mask keeps its rendered pixels as a raster mask.
  std::optional<std::size_t> rasterize_mask(History& history, std::size_t layer);
  // Sets both flags; nothing when both already have these values.
  std::optional<std::size_t> set_mask_flags(History& history, std::size_t layer, bool enabled, bool linked);

  // The whole image. Flips, rotations, canvas size and crop do nothing while a
  // text or vector layer's font is missing, since it cannot be drawn again.
  // Every layer and mask is mirrored, and the selection with them.
  void flip_image(History& history, FlipDirection direction);
  // Places the old image by anchor (0–8 in reading order, 4 the centre) on a
  // new canvas; new area is `background` on the background layer, transparent
  // on the others and revealed by raster masks. True when recorded.
  bool resize_canvas(History& history, std::uint32_t new_width, std::uint32_t new_height, std::uint8_t anchor,
                     kyr_core::ColorBgra background);
  // Drops the selection.
  void rotate_image(History& history, RotateKind kind);
  // The selection's bounds become the canvas; raster pixels outside the
  // selection become transparent. True when recorded.
  bool crop_to_selection(History& history);
  // One "Background" layer of the composite. True when recorded.
  bool flatten_image(History& history);
};

// A document of these layers, each checked against the size; no selection.
Document document_from_layers(std::uint32_t width, std::uint32_t height, std::vector<Layer> layers);

// The visible stack composited inside rect (clipped to the canvas); output
// pixel (x, y) is canvas pixel (x + rect.x, y + rect.y).
kyr_core::Surface flatten_document(const Document& document, kyr_core::RectI rect);
// flatten_document of the whole canvas as a file holds it: every pixel of
// alpha 0 is 0, 0, 0, 0, whatever colour a layer keeps under it.
kyr_core::Surface flatten_for_file(const Document& document);
// flatten_document of the whole canvas. Where that is one layer's pixels as
// they are (the only layer drawn, normal, fully opaque, unmasked), they are
// shared rather than copied, until either side is written: for a document of
// the caller's own, such as one just read from a file, whose picture then is
// not in memory twice.
kyr_core::Surface flatten_whole(const Document& document);

// The visible stack composited one row at a time, as `flatten_document` does,
// for readers that want a row without a surface of the whole part. One per
// thread: it keeps the rows of masked layers.
class RowFlattener {
 public:
  explicit RowFlattener(const Document& document);
  // Pixels x0 to x1 (exclusive, inside the canvas) of row y. A bottom layer
  // alone in Normal mode at full opacity lends its own row; otherwise the row
  // is composited into `out` (x1 - x0 pixels), which is returned. Either
  // stays valid until the next call.
  std::span<const kyr_core::ColorBgra> row(std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                                           std::span<kyr_core::ColorBgra> out);

 private:
  std::vector<const Layer*> stack_;
  std::vector<kyr_core::ColorBgra> scratch_;
};

}  // namespace kyr_doc
