#pragma once
// Where a layer row dragged in the Layers section lands. The rows stand top
// layer first; the pointer picks the first row whose bottom edge lies below
// it, or the bottom row when it is below them all.

#include <cstddef>
#include <optional>
#include <span>

namespace brelva {

// One drawn row: its layer index and its top and bottom in screen points.
struct LayerRowSpan {
  std::size_t layer = 0;
  float top = 0.0f;
  float bottom = 0.0f;
};

struct LayerDrop {
  std::size_t from = 0;
  std::size_t to = 0;
  // The drop line: 1 point above the target row when the layer goes up,
  // 1 point below it when it goes down.
  float line_y = 0.0f;
  friend bool operator==(const LayerDrop&, const LayerDrop&) = default;
};

// None when there are no rows or the target is the dragged row itself.
std::optional<LayerDrop> layer_drop(std::span<const LayerRowSpan> rows, std::size_t dragged, float pointer_y);

// While a row is dragged, a pointer held near or past the top or bottom edge
// of the list (`list_top`, `list_bottom` in screen points) scrolls it that way,
// faster the farther out it is: the points to scroll by over `seconds`,
// negative upwards, 0 away from the edges.
float layer_drag_edge_scroll(float pointer_y, float list_top, float list_bottom, float seconds);

}  // namespace brelva
