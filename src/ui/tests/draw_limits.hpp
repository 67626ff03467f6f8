#pragma once
// Ends a headless frame and checks what Dear ImGui would abort on when the
// frame is rendered: a draw list whose vertices 16-bit indices cannot reach.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace brelva::ui {

// The largest vertex count of the frame's draw lists, and whose it is.
struct FullestDrawList {
  int vertices = 0;
  std::string window;
};

inline FullestDrawList fullest_draw_list() {
  FullestDrawList fullest;
  for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if (!window->Active) continue;
    // No backend offsets the vertices here, so a list's size is its highest index.
    const int vertices = window->DrawList->VtxBuffer.Size;
    if (vertices > fullest.vertices) fullest = {vertices, window->Name};
  }
  return fullest;
}

// Renders the frame when every draw list stays within 16-bit indices; an
// overfull frame is only ended, since rendering it would abort the tests.
inline ::testing::AssertionResult render_within_index_limit() {
  ImGui::EndFrame();
  const FullestDrawList fullest = fullest_draw_list();
  if (fullest.vertices >= (1 << 16))
    return ::testing::AssertionFailure() << fullest.window << " holds " << fullest.vertices << " vertices";
  ImGui::Render();
  return ::testing::AssertionSuccess() << "at most " << fullest.vertices << " vertices, in " << fullest.window;
}

}  // namespace brelva::ui
