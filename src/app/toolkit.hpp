#pragma once
// What the application asks of the GUI toolkit. The platform layer
// implements it over the real window; tests pass their own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/shortcuts.hpp"
#include "app/core/events.hpp"
#include "kyr_core/geometry.hpp"

namespace brelva {

// Files dropped on the window together.
struct FileDrop {
  std::vector<std::filesystem::path> paths;
  // Where they landed, in window points; none when the platform did not say.
  std::optional<kyr_core::PointF> point;
};

class Toolkit {
 public:
  virtual ~Toolkit() = default;
  // Run another frame soon.
  virtual void request_repaint() = 0;
  // Run a frame once the seconds have passed, even without input.
  virtual void request_repaint_after(double seconds) {
    if (seconds <= 0.0) request_repaint();
  }
  // Ask the window to close, as its close button does: the next frame's
  // logic sees the request and may refuse it.
  virtual void request_close() = 0;
  // A close request arrived for this frame (the close button or `request_close`).
  virtual bool has_close_request() const { return false; }
  // Refuses this frame's close request: the window stays open.
  virtual void cancel_close() {}
  // Closes the window without asking again: the event loop ends after this frame.
  virtual void close_window() {}
  // The window commands of the desktop.
  virtual void minimize_window() {}
  virtual void toggle_maximized() {}
  virtual void toggle_full_screen() {}
  // Brings the window forward (out of the dock first) and asks for the user's eye.
  virtual void raise_window() {}
  virtual bool is_full_screen() const { return false; }
  // Moves the window by a distance in points: a drag on the toolbar row
  // stands in for a title bar.
  virtual void move_window_by(float dx, float dy) { (void)dx, (void)dy; }
  // Shows the file in the desktop's file manager without waiting for it; a
  // failure to start one is only logged.
  virtual void reveal_in_file_manager(const std::filesystem::path& path) { (void)path; }
  // Adds an input event to this frame's input, as if the keyboard had produced it.
  virtual void inject_input(const InputEvent& event) = 0;
  // The key and text events since the last call, injected ones included, in
  // order. Taken from the window's callbacks, so a press and release between
  // two frames still counts.
  virtual std::vector<InputEvent> take_keyboard_input() = 0;
  // A text field or a modal sheet of the interface has the keyboard.
  virtual bool keyboard_captured() const = 0;
  // Asks for the system clipboard's plain text without waiting for it: the
  // text arrives as a Paste event of a later take_keyboard_input, and nothing
  // arrives when the clipboard holds none. The clipboard's owner is another
  // program, which may answer late or never: a read that gets no answer in a
  // few seconds ends, and the toolkit's notices say so.
  virtual void request_clipboard_text() = 0;
  virtual void set_clipboard_text(std::string_view text) = 0;
  // What the toolkit has to tell the user since the last call, each a toast's sentence.
  virtual std::vector<std::string> take_notices() { return {}; }
  // The pointer's presses, moves and releases since the last call, in order;
  // none from a toolkit that reports only the pointer's state once a frame.
  virtual std::optional<std::vector<PointerEvent>> take_pointer_events() { return std::nullopt; }
  // The drops on the window since the last call, in order.
  virtual std::vector<FileDrop> take_file_drops() { return {}; }
  // True once after a modal dialog of the window closed other than by a key
  // (Enter, Escape or Space): the press that follows may have been aimed at it.
  virtual bool take_dialog_closed() { return false; }
  // A text field has the keyboard focus: typing goes to it, not to tools or shortcuts.
  virtual bool text_field_focused() const { return false; }
};

}  // namespace brelva
