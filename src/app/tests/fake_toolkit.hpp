#pragma once

#include <vector>

#include "app/toolkit.hpp"

namespace brelva::testing {

struct FakeToolkit final : Toolkit {
  int repaints = 0;
  bool close_requested = false;
  std::vector<InputEvent> injected;

  void request_repaint() override { ++repaints; }
  void request_close() override { close_requested = true; }
  void inject_input(const InputEvent& event) override { injected.push_back(event); }
};

}  // namespace brelva::testing
