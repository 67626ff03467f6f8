#pragma once
// The popup palette's colour selector: a ring of hues around a triangle of
// pure hue, white and black, editing the primary colour.

#include <optional>
#include <utility>

#include "app/state.hpp"
#include "kyr_core/geometry.hpp"

struct ImDrawList;

namespace brelva::ui {

// A press on the selector: where it began and where the pointer is now.
struct SelectorDrag {
  kyr_core::PointF origin;
  kyr_core::PointF point;
};

// Draws the selector at `centre` with radius `radius` and applies the drag,
// if any; keeps what it showed in `popup_color_hsva`.
void hue_triangle_selector(ImDrawList& painter, AppState& state, kyr_core::PointF centre, float radius,
                           const std::optional<SelectorDrag>& drag);

}  // namespace brelva::ui
