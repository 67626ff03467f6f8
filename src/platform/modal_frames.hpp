#pragma once
// Modal in-window dialogs: frames of the window that show the dialog over
// the window's last frame, dimmed, run until it is answered, inside whatever
// frame asked for it.

#include "kyr_core/function_ref.hpp"

namespace brelva::platform {

// Runs frames whose content `draw` produces until it returns true.
// False when no window runs or the window's close button ended the dialog.
bool run_modal_frames(kyr_core::FunctionRef<bool()> draw);

}  // namespace brelva::platform
