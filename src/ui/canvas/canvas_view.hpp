#pragma once
// The centre area of the window: the active document under its view with
// everything drawn over it, or the start screen when nothing is open.

#include "app/state.hpp"

struct ImVec2;

namespace brelva::ui {

// One frame of the canvas in a child area of `size` (ImGui child sizing:
// 0 fills, negative leaves that much free).
void canvas_view(AppState& state, ImVec2 size);

}  // namespace brelva::ui
