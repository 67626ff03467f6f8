#include "app/panels/layer_drop.hpp"

#include <algorithm>

namespace brelva {

std::optional<LayerDrop> layer_drop(std::span<const LayerRowSpan> rows, std::size_t dragged, float pointer_y) {
  if (rows.empty()) return std::nullopt;
  const LayerRowSpan* target = &rows.back();
  for (const LayerRowSpan& row : rows)
    if (pointer_y < row.bottom) {
      target = &row;
      break;
    }
  if (target->layer == dragged) return std::nullopt;
  const float line_y = target->layer > dragged ? target->top - 1.0f : target->bottom + 1.0f;
  return LayerDrop{dragged, target->layer, line_y};
}

float layer_drag_edge_scroll(float pointer_y, float list_top, float list_bottom, float seconds) {
  // The band inside each edge where scrolling starts, half a row; a list too
  // short for two bands splits the difference.
  const float band = std::min(20.0f, (list_bottom - list_top) / 2.0f);
  const float above = list_top + band - pointer_y, below = pointer_y - (list_bottom - band);
  const float depth = std::max(above, below);
  if (!(depth > 0.0f) || !(seconds > 0.0f)) return 0.0f;
  // From about 3 rows a second at the band's start to 30 well past the edge.
  const float speed = std::min(120.0f + 16.0f * depth, 1200.0f);
  return (above > below ? -speed : speed) * seconds;
}

}  // namespace brelva
