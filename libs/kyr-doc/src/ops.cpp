// The operations on the layer stack, and the records of edits that tools and
// panels make to a layer directly.

#include "kyr_doc/ops.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "kyr_core/blend.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_doc {

using kyr_core::ColorBgra;
using kyr_core::RectI;
using kyr_core::Surface;

namespace {

bool has_missing_font(const Layer& layer) {
  return std::visit(
      [](const auto& c) {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, Layer::Raster>) {
          return false;
        } else {
          return c.font_missing;
        }
      },
      layer.content);
}

// Applies the forward entry and records its inverse.
std::optional<std::size_t> apply_and_record(Document& document, History& history, HistoryEntry forward,
                                            std::string title, HistoryIcon icon) {
  AppliedEntry applied = apply_history_entry(std::move(forward), document, history.blobs);
  history_push(history, std::move(title), icon, std::move(applied.inverse));
  return applied.select;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The scalar value at the start of s and its length in bytes; a malformed
// sequence counts as one character of its first byte.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || length > s.size()) return {b0, 1};
  char32_t c = length == 1 ? b0 : b0 & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b >> 6) != 0x2) return {b0, 1};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, length};
}

}  // namespace

Affine mirror_transform(FlipDirection direction, std::uint32_t width, std::uint32_t height) {
  if (direction == FlipDirection::Horizontal) return Affine{-1, 0, 0, 1, static_cast<double>(width), 0};
  return Affine{1, 0, 0, -1, 0, static_cast<double>(height)};
}

std::vector<HistoryEntry> flip_layer_entries(std::span<const Layer> layers, std::size_t index, FlipDirection direction,
                                             bool follow_all_masks, const Affine& mirror) {
  KYR_CHECK(index < layers.size(), "layer index out of range");
  const Layer& layer = layers[index];
  const bool vertical = direction == FlipDirection::Vertical;
  const bool mask_follows = layer.mask && (follow_all_masks || layer.mask->linked);
  const bool raster_mask_follows = mask_follows && std::holds_alternative<LayerMask::Raster>(layer.mask->kind);
  std::vector<HistoryEntry> entries;
  if (layer.is_raster()) {
    entries.emplace_back(HistoryEntry::FlipLayer{index, vertical, true, raster_mask_follows});
  } else {
    auto [source, transform] = *layer.clone_source();
    entries.emplace_back(HistoryEntry::ReplaceSource{std::make_unique<LayerSource>(std::move(source)), index,
                                                     compose(mirror, transform)});
    if (raster_mask_follows) entries.emplace_back(HistoryEntry::FlipLayer{index, vertical, false, true});
  }
  if (mask_follows) {
    if (const auto* vector = std::get_if<LayerMask::Vector>(&layer.mask->kind)) {
      entries.emplace_back(
          HistoryEntry::SetVectorMaskShapes{vector->shapes, index, compose(mirror, vector->transform)});
    }
  }
  return entries;
}

std::optional<std::size_t> Document::add_layer(History& history, std::size_t active) {
  if (!can_add_layers()) return std::nullopt;
  const std::size_t index = active >= layers.size() ? layers.size() : active + 1;
  Layer layer{
      LayerProperties{fmt::format("Layer {}", layers.size() + 1), true, false, kyr_core::BlendMode::Normal, 255},
      std::nullopt, Layer::Raster{Surface(width, height)}};
  insert_layer(index, std::move(layer));
  history_push(history, "New Layer", HistoryIcon::NewLayer, HistoryEntry::RemoveLayer{index});
  return index;
}

std::optional<std::size_t> Document::delete_layer(History& history, std::size_t layer) {
  if (layer >= layers.size() || layers.size() < 2) return std::nullopt;
  return apply_and_record(*this, history, HistoryEntry::RemoveLayer{layer}, "Delete Layer", HistoryIcon::DeleteLayer);
}

std::optional<std::size_t> Document::duplicate_layer(History& history, std::size_t layer) {
  if (layer >= layers.size() || !can_add_layers()) return std::nullopt;
  Layer copy = layers[layer];
  copy.properties.is_background = false;
  insert_layer(layer + 1, std::move(copy));
  history_push(history, "Duplicate Layer", HistoryIcon::DuplicateLayer, HistoryEntry::RemoveLayer{layer + 1});
  return layer + 1;
}

std::optional<std::size_t> Document::move_layer_up(History& history, std::size_t layer) {
  if (layer >= layers.size() || layer + 1 >= layers.size()) return std::nullopt;
  apply_and_record(*this, history, HistoryEntry::SwapLayers{layer, layer + 1}, "Move Layer Up",
                   HistoryIcon::MoveLayerUp);
  return layer + 1;
}

std::optional<std::size_t> Document::move_layer_down(History& history, std::size_t layer) {
  if (layer == 0 || layer >= layers.size()) return std::nullopt;
  apply_and_record(*this, history, HistoryEntry::SwapLayers{layer, layer - 1}, "Move Layer Down",
                   HistoryIcon::MoveLayerDown);
  return layer - 1;
}

std::optional<std::size_t> Document::move_layer_to(History& history, std::size_t from, std::size_t to) {
  if (from == to || from >= layers.size() || to >= layers.size()) return std::nullopt;
  std::vector<HistoryEntry> swaps;
  if (from < to) {
    for (std::size_t i = from; i < to; ++i) swaps.emplace_back(HistoryEntry::SwapLayers{i, i + 1});
  } else {
    for (std::size_t i = from; i > to; --i) swaps.emplace_back(HistoryEntry::SwapLayers{i, i - 1});
  }
  const bool up = from < to;
  apply_and_record(*this, history, HistoryEntry::Group{std::move(swaps)}, up ? "Move Layer Up" : "Move Layer Down",
                   up ? HistoryIcon::MoveLayerUp : HistoryIcon::MoveLayerDown);
  return to;
}

std::optional<std::size_t> Document::merge_layer_down(History& history, std::size_t layer) {
  if (layer == 0 || layer >= layers.size() || !layers[layer - 1].is_raster()) return std::nullopt;
  const std::size_t below = layer - 1;
  PixelPatch patch = capture_tiles(history.blobs, *pixel_target(below, false), below, false, {0, 0, width, height});
  const auto at = layers.begin() + static_cast<std::ptrdiff_t>(layer);
  const Layer upper = std::move(*at);
  layers.erase(at);

  // Rows are independent, so they are composited on the pool; each job lends
  // the upper layer's masked rows through a scratch row of its own.
  Surface& target = *pixel_target(below, false);
  const LayerProperties& p = upper.properties;
  kyr_core::parallel_rows(height, 16, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<ColorBgra> scratch;
    for (std::uint32_t y = y0; y < y1; ++y) {
      kyr_core::blend_row(p.blend_mode, target.row_mut(y), upper.composite_row(y, 0, width, scratch), p.opacity);
    }
  });

  std::vector<HistoryEntry> children;
  children.emplace_back(std::move(patch));
  children.emplace_back(HistoryEntry::InsertLayer{store_layer(history.blobs, upper), layer});
  history_push(history, "Merge Layer Down", HistoryIcon::MergeLayerDown, HistoryEntry::Group{std::move(children)});
  return below;
}

std::optional<std::size_t> Document::flip_layer(History& history, std::size_t layer, FlipDirection direction) {
  if (layer >= layers.size() || has_missing_font(layers[layer])) return std::nullopt;
  const Affine mirror = mirror_transform(direction, width, height);
  std::vector<HistoryEntry> inverses;
  for (HistoryEntry& entry : flip_layer_entries(layers, layer, direction, false, mirror)) {
    inverses.push_back(apply_history_entry(std::move(entry), *this, history.blobs).inverse);
  }
  const bool horizontal = direction == FlipDirection::Horizontal;
  history_push(history, horizontal ? "Flip Horizontal" : "Flip Vertical",
               horizontal ? HistoryIcon::FlipHorizontal : HistoryIcon::FlipVertical,
               HistoryEntry::Group{std::move(inverses)});
  return layer;
}

std::optional<std::size_t> Document::rasterize_layer(History& history, std::size_t layer) {
  if (layer >= layers.size() || layers[layer].is_raster()) return std::nullopt;
  apply_and_record(*this, history, HistoryEntry::RasterizeLayer{layer}, "Rasterize Layer", HistoryIcon::Rasterize);
  return layer;
}

std::optional<std::size_t> Document::record_layer_properties(History& history, std::size_t layer,
                                                             LayerProperties previous) {
  if (layer >= layers.size()) return std::nullopt;
  const LayerProperties& current = layers[layer].properties;
  const std::array<std::pair<bool, const char*>, 5> fields{{
      {current.name != previous.name, "Name"},
      {current.visible != previous.visible, "Visibility"},
      {current.opacity != previous.opacity, "Opacity"},
      {current.blend_mode != previous.blend_mode, "Blend Mode"},
      {current.is_background != previous.is_background, "Background Status"},
  }};
  const auto changed = std::ranges::count_if(fields, [](const auto& f) { return f.first; });
  if (changed == 0) return std::nullopt;
  std::string title = "Layer Properties";
  if (changed == 1)
    title = fmt::format("Layer {}", std::ranges::find_if(fields, [](const auto& f) { return f.first; })->second);
  history_push(history, std::move(title), HistoryIcon::LayerProperties,
               HistoryEntry::LayerProps{std::move(previous), layer});
  return layer;
}

void Document::record_source_edit(History& history, std::size_t layer, LayerSource previous_source,
                                  const Affine& previous_transform, std::string_view title, HistoryIcon icon) {
  if (layer >= layers.size()) return;
  const Layer& current = layers[layer];
  if (const auto* vector = std::get_if<Layer::Vector>(&current.content)) {
    const auto* shapes = std::get_if<VectorSource>(&previous_source);
    KYR_CHECK(shapes != nullptr, "source of a parametric layer");
    if (previous_transform == vector->transform && *shapes == vector->source) return;
  } else if (const auto* text = std::get_if<Layer::Text>(&current.content)) {
    const auto* source = std::get_if<TextSource>(&previous_source);
    KYR_CHECK(source != nullptr, "source of a parametric layer");
    if (previous_transform == text->transform && text_source_eq(*source, text->source)) return;
  } else {
    // Undoing a source edit of a raster layer could never apply.
    kyr_core::panic("source of a parametric layer");
  }
  history_push(history, std::string(title), icon,
               HistoryEntry::ReplaceSource{std::make_unique<LayerSource>(std::move(previous_source)), layer,
                                           previous_transform});
}

std::string text_layer_name(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Characters as (offset, length, scalar value).
  struct Char {
    std::size_t offset;
    std::size_t length;
    char32_t value;
  };
  std::vector<Char> chars;
  for (std::size_t i = 0; i < line.size();) {
    const auto [value, length] = decode_utf8(line.substr(i));
    chars.push_back({i, length, value});
    i += length;
  }
  std::size_t first = 0, last = chars.size();
  while (first < last && is_white_space(chars[first].value)) ++first;
  while (last > first && is_white_space(chars[last - 1].value)) --last;
  if (first == last) return "Text";
  constexpr std::size_t max_chars = 32;
  const std::size_t kept = std::min(last - first, max_chars);
  const std::size_t begin = chars[first].offset;
  const std::size_t end = chars[first + kept - 1].offset + chars[first + kept - 1].length;
  std::string name(line.substr(begin, end - begin));
  if (last - first > max_chars) name += "\u2026";
  return name;
}

}  // namespace kyr_doc
