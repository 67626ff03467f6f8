#include "ui/canvas/focus.hpp"

#include <climits>

namespace brelva::ui {

void first_frame_shown(ImGuiID id) {
  ImGuiStorage* seen = ImGui::GetStateStorage();
  const int frame = ImGui::GetFrameCount();
  const int last = seen->GetInt(id, INT_MIN);
  if (last == INT_MIN || last + 1 < frame) ImGui::SetKeyboardFocusHere(-1);
  seen->SetInt(id, frame);
}

void no_image_notice() {
  ImGui::TextColored(ImVec4(0xA8 / 255.0f, 0xA8 / 255.0f, 0xAE / 255.0f, 1.0f), "No image open");
}

}  // namespace brelva::ui
