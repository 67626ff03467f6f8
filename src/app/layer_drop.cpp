/*
 * Picks the first row whose bottom lies below the pointer, or the last row, and puts the line one
 * point above a higher layer or below a lower one.
 */
#include "app/layer_drop.hpp"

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

}  // namespace brelva
