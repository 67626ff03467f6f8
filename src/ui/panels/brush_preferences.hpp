#pragma once
// The Tablet and Popup Palette pages of the preferences.

#include "kyr_settings/settings.hpp"

namespace brelva {
struct AppState;
}

namespace brelva::ui {

// Edits `AppState::tablet` and keeps `AppState::pressure_table` built from its curve.
void tablet_preferences(AppState& state);
void popup_palette_preferences(kyr_settings::PopupSettings& popup);

}  // namespace brelva::ui
