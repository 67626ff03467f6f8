#pragma once
// A Dear ImGui context with no backend, for interface tests: a built font
// atlas and a display size.

#include <imgui.h>

namespace brelva::ui::testing {

inline void create_headless_imgui(float width, float height) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(width, height);
  unsigned char* pixels = nullptr;
  int atlas_width = 0, atlas_height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &atlas_width, &atlas_height);
}

}  // namespace brelva::ui::testing
