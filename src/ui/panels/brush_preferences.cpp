#include "ui/panels/brush_preferences.hpp"

namespace brelva::ui {

// Not available yet.
void tablet_preferences(AppState&) {}
void popup_palette_preferences(kyr_settings::PopupSettings&) {}

}  // namespace brelva::ui
