#include "ui/canvas/focus.hpp"

#include <climits>

namespace brelva::ui {

bool shown_anew(ImGuiID id) {
  ImGuiStorage* seen = ImGui::GetStateStorage();
  const int frame = ImGui::GetFrameCount();
  const int last = seen->GetInt(id, INT_MIN);
  seen->SetInt(id, frame);
  return last == INT_MIN || last + 1 < frame;
}

void first_frame_shown(ImGuiID id) {
  if (shown_anew(id)) ImGui::SetKeyboardFocusHere(-1);
}

void no_image_notice() {
  ImGui::TextColored(ImVec4(0xA8 / 255.0f, 0xA8 / 255.0f, 0xAE / 255.0f, 1.0f), "No image open");
}

}  // namespace brelva::ui
