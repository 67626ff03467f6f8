#pragma once

#include <utility>
#include <vector>

#include "app/toolkit.hpp"

namespace brelva::testing {

struct FakeToolkit final : Toolkit {
  int repaints = 0;
  bool close_requested = false;
  std::vector<InputEvent> injected;
  std::vector<KeyChord> presses;
  // The close request of the frame, and what the application did with it.
  bool close_request = false;
  int close_cancels = 0;
  bool window_closed = false;
  std::vector<std::string> copied;
  std::vector<std::filesystem::path> revealed;

  void request_repaint() override { ++repaints; }
  void request_close() override { close_requested = true; }
  void inject_input(const InputEvent& event) override { injected.push_back(event); }
  std::vector<KeyChord> take_key_presses() override { return std::exchange(presses, {}); }
  bool has_close_request() const override { return close_request; }
  void cancel_close() override {
    close_request = false;
    ++close_cancels;
  }
  void close_window() override { window_closed = true; }
  void copy_text(const std::string& text) override { copied.push_back(text); }
  void reveal_in_file_manager(const std::filesystem::path& path) override { revealed.push_back(path); }
};

}  // namespace brelva::testing
