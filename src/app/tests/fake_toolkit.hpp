/*
 * Stands in for the window's toolkit in tests, with no real window behind it. A test sets fields
 * such as keyboard, drops or close_request before a frame, the code under test reads them through
 * the Toolkit overrides, and the test then checks the counters and lists those calls left behind.
 * Keyboard input, drops and notices are handed over by emptying their lists, so a second take gets
 * nothing unless more was added in between.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/toolkit.hpp"

namespace brelva::testing {

struct FakeToolkit final : Toolkit {
  int repaints = 0;
  bool close_requested = false;
  bool text_field = false;
  std::vector<InputEvent> injected;
  std::vector<InputEvent> keyboard;
  bool captured = false;
  std::optional<std::string> clipboard;
  std::vector<FileDrop> drops;
  // The close request of the frame, and what the application did with it.
  bool close_request = false;
  int close_cancels = 0;
  bool window_closed = false;
  std::vector<std::string> copied;
  std::vector<std::filesystem::path> revealed;
  int minimized = 0;
  int maximize_toggles = 0;
  int full_screen_toggles = 0;

  void request_repaint() override { ++repaints; }
  void request_close() override { close_requested = true; }
  // Injected input joins the frame's keyboard input, as in the window's toolkit.
  void inject_input(const InputEvent& event) override {
    // Both lists get the event: keyboard is emptied by the next take, while injected keeps the
    // record for the test to check.
    injected.push_back(event);
    keyboard.push_back(event);
  }
  std::vector<InputEvent> take_keyboard_input() override { return std::exchange(keyboard, {}); }
  bool keyboard_captured() const override { return captured; }
  int clipboard_requests = 0;
  std::vector<std::string> notices;
  // The clipboard's text answers at once, among the next frame's input.
  void request_clipboard_text() override {
    // Counted even when the clipboard holds no text, in which case no Paste event follows.
    ++clipboard_requests;
    if (clipboard) keyboard.push_back(text_input(InputEvent::Kind::Paste, *clipboard));
  }
  std::vector<std::string> take_notices() override { return std::exchange(notices, {}); }
  void set_clipboard_text(std::string_view text) override {
    // A later clipboard request pastes this text; copied also keeps the texts it replaced.
    clipboard = std::string(text);
    copied.push_back(*clipboard);
  }
  bool text_field_focused() const override { return text_field; }
  std::vector<FileDrop> take_file_drops() override { return std::exchange(drops, {}); }
  bool has_close_request() const override { return close_request; }
  void cancel_close() override {
    close_request = false;
    ++close_cancels;
  }
  void close_window() override { window_closed = true; }
  void minimize_window() override { ++minimized; }
  void toggle_maximized() override { ++maximize_toggles; }
  void toggle_full_screen() override { ++full_screen_toggles; }
  void reveal_in_file_manager(const std::filesystem::path& path) override { revealed.push_back(path); }
};

}  // namespace brelva::testing
