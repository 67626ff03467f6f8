// Adding, removing, converting, applying and switching layer masks.

#include "kyr_doc/history.hpp"

namespace kyr_doc {

using kyr_core::ColorBgra;
using kyr_core::Surface;

std::optional<std::size_t> Document::add_layer_mask(History& history, std::size_t layer, MaskInit init) {
  if (layer >= layers.size() || layers[layer].mask) return std::nullopt;
  LayerMask mask;
  if (init == MaskInit::FromSelection && selection) {
    mask = LayerMask::from_bytes(width, height, selection->data());
  } else {
    const ColorBgra fill = ColorBgra::from_u32(init == MaskInit::HideAll ? 0xFF000000 : 0xFFFFFFFF);
    Surface surface = Surface::filled(width, height, fill);
    normalize_mask_region(surface, {0, 0, width, height});
    mask = LayerMask{LayerMask::Raster{std::move(surface)}, true, true};
  }
  layers[layer].replace_mask(std::move(mask));
  history_push(history, "Add Layer Mask", HistoryIcon::AddMask, HistoryEntry::ReplaceMask{layer, std::nullopt});
  return layer;
}

std::optional<std::size_t> Document::add_vector_mask(History& history, std::size_t layer) {
  if (layer >= layers.size() || layers[layer].mask) return std::nullopt;
  // No shapes: the rendering shows everything.
  layers[layer].replace_mask(LayerMask{
      LayerMask::Vector{VectorSource{}, Surface::filled(width, height, ColorBgra::from_u32(0xFFFFFFFF)), Affine{}},
      true, true});
  history_push(history, "Add Vector Mask", HistoryIcon::AddMask, HistoryEntry::ReplaceMask{layer, std::nullopt});
  return layer;
}

std::optional<std::size_t> Document::delete_layer_mask(History& history, std::size_t layer) {
  if (layer >= layers.size() || !layers[layer].mask) return std::nullopt;
  AppliedEntry applied = apply_history_entry(HistoryEntry::ReplaceMask{layer, std::nullopt}, *this, history.blobs);
  history_push(history, "Delete Layer Mask", HistoryIcon::DeleteMask, std::move(applied.inverse));
  return layer;
}

std::optional<std::size_t> Document::apply_layer_mask(History& history, std::size_t layer) {
  if (layer >= layers.size() || !layers[layer].mask || !layers[layer].is_raster()) return std::nullopt;
  Layer& target = layers[layer];
  std::vector<HistoryEntry> children;
  children.emplace_back(HistoryEntry::ReplaceMask{layer, store_mask(history.blobs, *target.mask)});
  if (target.mask->enabled) {
    Surface masked = target.masked_pixels();
    children.emplace_back(
        capture_tiles(history.blobs, *target.pixel_target(false), layer, false, {0, 0, width, height}));
    target.replace_pixels(std::move(masked));
  }
  target.replace_mask(std::nullopt);
  history_push(history, "Apply Layer Mask", HistoryIcon::ApplyMask, HistoryEntry::Group{std::move(children)});
  return layer;
}

std::optional<std::size_t> Document::rasterize_mask(History& history, std::size_t layer) {
  if (layer >= layers.size() || !layers[layer].mask ||
      !std::holds_alternative<LayerMask::Vector>(layers[layer].mask->kind)) {
    return std::nullopt;
  }
  AppliedEntry applied = apply_history_entry(HistoryEntry::RasterizeMask{layer}, *this, history.blobs);
  history_push(history, "Rasterize Mask", HistoryIcon::Rasterize, std::move(applied.inverse));
  return layer;
}

std::optional<std::size_t> Document::set_mask_flags(History& history, std::size_t layer, bool enabled, bool linked) {
  if (layer >= layers.size() || !layers[layer].mask) return std::nullopt;
  LayerMask& mask = *layers[layer].mask;
  const char* title = nullptr;
  if (enabled != mask.enabled) {
    title = enabled ? "Enable Layer Mask" : "Disable Layer Mask";
  } else if (linked != mask.linked) {
    title = linked ? "Link Layer Mask" : "Unlink Layer Mask";
  } else {
    return std::nullopt;
  }
  HistoryEntry::MaskFlags previous{layer, mask.enabled, mask.linked};
  mask.enabled = enabled;
  mask.linked = linked;
  history_push(history, title, HistoryIcon::MaskEdit, std::move(previous));
  return layer;
}

}  // namespace kyr_doc
