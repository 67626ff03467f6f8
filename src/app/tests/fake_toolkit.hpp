#pragma once

#include <utility>
#include <vector>

#include "app/toolkit.hpp"

namespace brelva::testing {

struct FakeToolkit final : Toolkit {
  int repaints = 0;
  bool close_requested = false;
  bool text_field = false;
  std::vector<InputEvent> injected;
  std::vector<KeyChord> presses;
  std::vector<std::filesystem::path> dropped;

  void request_repaint() override { ++repaints; }
  void request_close() override { close_requested = true; }
  void inject_input(const InputEvent& event) override { injected.push_back(event); }
  std::vector<KeyChord> take_key_presses() override { return std::exchange(presses, {}); }
  bool text_field_focused() const override { return text_field; }
  std::vector<std::filesystem::path> take_dropped_files() override { return std::exchange(dropped, {}); }
};

}  // namespace brelva::testing
