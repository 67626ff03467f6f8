#pragma once
// The popup palette: a disc over the canvas with the presets of one brush
// tag, the recent colours, the hue ring and triangle, a ring that turns the
// view, the tag button, the colour swatches and a row of zoom controls.

#include "app/state.hpp"
#include "kyr_core/geometry.hpp"

namespace brelva::ui {

// Once per canvas frame that shows a document with no sheet open: takes a
// pending open or close request, then places, draws and runs the open
// palette over `canvas` and applies its closing rules.
void popup_palette_frame(AppState& state, kyr_core::RectF canvas);

}  // namespace brelva::ui
