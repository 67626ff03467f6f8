#pragma once
// A Dear ImGui context with no backend: a built font atlas and a display size.

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/commands/command_queue.hpp"

namespace brelva::ui {

inline void create_headless_context(ImVec2 display_size) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = display_size;
  io.DeltaTime = 1.0f / 60.0f;
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

// The window layer's codes of the two keys the sheets answer.
inline constexpr int escape_key = 256;
inline constexpr int enter_key = 257;

// Each case in a fresh headless context of `display` with Escape and Enter
// mapped as the window layer maps them, and the command queue empty at its
// start and its end.
struct HeadlessUiTest : ::testing::Test {
  ImVec2 display{1280, 820};

  void SetUp() override {
    create_headless_context(display);
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = escape_key;
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = enter_key;
    take_queued_commands();
  }
  void TearDown() override {
    ImGui::DestroyContext();
    take_queued_commands();
  }
};

}  // namespace brelva::ui
