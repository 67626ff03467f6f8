#pragma once
// A Dear ImGui context with no backend: a built font atlas and a display size.

#include <imgui.h>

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

}  // namespace brelva::ui
