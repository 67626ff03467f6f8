#pragma once
// The inspector's Brushes section.

namespace brelva {
struct AppState;
}

namespace brelva::ui {

void brushes_section(AppState& state);

}  // namespace brelva::ui
