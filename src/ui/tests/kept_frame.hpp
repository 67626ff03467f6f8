#pragma once
// The current context's last rendered frame, kept past the next one (Dear
// ImGui reuses its own draw lists), for the tests that compare two frames.

#include <imgui.h>

#include <memory>
#include <vector>

namespace brelva::testing {

// CloneOutput() takes its memory through Dear ImGui's allocator, which must
// be the one to give it back.
struct ImGuiDelete {
  void operator()(ImDrawList* list) const { IM_DELETE(list); }
};

struct KeptFrame {
  std::vector<std::unique_ptr<ImDrawList, ImGuiDelete>> lists;
  std::vector<ImDrawList*> pointers;
  ImDrawData data;

  KeptFrame() {
    const ImDrawData& from = *ImGui::GetDrawData();
    for (int n = 0; n < from.CmdListsCount; ++n) lists.emplace_back(from.CmdLists[n]->CloneOutput());
    for (const auto& list : lists) pointers.push_back(list.get());
    data = from;
    data.CmdLists = pointers.data();
  }
};

}  // namespace brelva::testing
