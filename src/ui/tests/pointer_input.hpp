#pragma once
// Pointer gestures over headless frames: `frame` runs one frame.

#include <imgui.h>

namespace brelva::ui {

// A press and release at `at` with the button, one frame each after a hover frame.
template <typename Frame>
void click_in_frames(Frame&& frame, ImVec2 at, int button = 0) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = at;
  frame();
  io.MouseDown[button] = true;
  frame();
  io.MouseDown[button] = false;
  frame();
}

// A primary-button drag from `from` to `to` through their midpoint.
template <typename Frame>
void drag_in_frames(Frame&& frame, ImVec2 from, ImVec2 to) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = from;
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MousePos = ImVec2((from.x + to.x) / 2, (from.y + to.y) / 2);
  frame();
  io.MousePos = to;
  frame();
  io.MouseDown[0] = false;
  frame();
}

}  // namespace brelva::ui
