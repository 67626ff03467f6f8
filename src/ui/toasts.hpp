#pragma once
// The toasts stacked in the bottom-right corner of the canvas area.

#include <vector>

#include "app/toasts.hpp"
#include "kyr_core/geometry.hpp"

namespace brelva {
struct AppState;
class Toolkit;
}  // namespace brelva

namespace brelva::ui {

// Takes the posted messages, draws the toasts newest first over `canvas`,
// removes the clicked ones and asks for the frames the fading needs.
void toast_step(kyr_core::RectF canvas, AppState& state, std::vector<Toast>& toasts, Toolkit& toolkit);

}  // namespace brelva::ui
