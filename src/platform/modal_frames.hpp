#pragma once
// Modal in-window dialogs: frames of the window that show the dialog over
// the window's last frame, dimmed, run until it is answered, inside whatever
// frame asked for it.

#include <cstdint>
#include <string_view>

#include "kyr_core/function_ref.hpp"

namespace brelva::platform {

// What Quit's chord typed into the dialog does.
enum class ModalQuit : std::uint8_t {
  // Nothing: an alert, which may be the quit's own question.
  Ignored,
  // It cancels the dialog, as Escape would, and asks the window to close.
  EndsDialog,
};

// Runs frames whose content `draw` produces until it returns true, and logs
// "dialog shown: " and `shown` once the dialog stands on screen at its size,
// ready for input, and "dialog closed: " and `shown` once input reaches the
// window again (window tests wait for these lines).
// False when no window runs, or the window's close button or Quit's chord
// (with ModalQuit::EndsDialog) ended the dialog.
bool run_modal_frames(std::string_view shown, kyr_core::FunctionRef<bool()> draw, ModalQuit quit = ModalQuit::Ignored);

}  // namespace brelva::platform
