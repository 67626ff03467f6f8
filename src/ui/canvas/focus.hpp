#pragma once
// Small interface routines of the canvas module used elsewhere.

#include <imgui.h>

namespace brelva {
struct AppState;
}

namespace brelva::ui {

// True in the first frame in which what this id stands for shows (again):
// it did not show in the frame before.
bool shown_anew(ImGuiID id);

// Call right after adding a widget: on the first frame in which a widget of
// this id shows (again), it takes the keyboard focus.
void first_frame_shown(ImGuiID id);

// "No image open", for panels that have nothing to show without an image; an
// opening tab shown says "Opening {name}…" instead, since its image is on its way.
void no_image_notice(const AppState& state);

}  // namespace brelva::ui
