#pragma once
// Helpers of the layer operations that other parts share: the entries that
// mirror one layer, and the name a new text layer takes from its text.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_doc/layer.hpp"

namespace kyr_doc {

// The mirror about the canvas centre: x′ = width − x, or y′ = height − y.
Affine mirror_transform(FlipDirection direction, std::uint32_t width, std::uint32_t height);

// The forward entries that mirror layer `index` through `mirror`: raster
// pixels and a raster mask in place, parametric content and a vector mask
// through their transforms. The mask follows when it is linked, or always
// with follow_all_masks.
std::vector<HistoryEntry> flip_layer_entries(std::span<const Layer> layers, std::size_t index, FlipDirection direction,
                                             bool follow_all_masks, const Affine& mirror);

// The first line of the text, trimmed, cut to 32 characters with "…" after a
// longer one; "Text" when nothing is left.
std::string text_layer_name(std::string_view text);

}  // namespace kyr_doc
