#pragma once
// Ends a headless frame and checks what Dear ImGui would abort on when the
// frame is rendered: a draw list whose vertices 16-bit indices cannot reach.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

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

// With a renderer that offsets vertices, a list may hold more than 16-bit
// indices reach, but each run of vertices that one offset starts may not:
// the most vertices of one run in the rendered frame.
inline int longest_vertex_run() {
  int longest = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    std::vector<int> starts{list->VtxBuffer.Size};
    for (const ImDrawCmd& command : list->CmdBuffer) starts.push_back(static_cast<int>(command.VtxOffset));
    std::ranges::sort(starts);
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) longest = std::max(longest, starts[i + 1] - starts[i]);
  }
  return longest;
}

}  // namespace brelva::ui
