#include "ui/canvas/focus.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <climits>
#include <string>

#include "app/shell/tab_work.hpp"
#include "app/state.hpp"
#include "ui/text_fit.hpp"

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

void no_image_notice(const AppState& state) {
  const ImVec4 grey(0xA8 / 255.0f, 0xA8 / 255.0f, 0xAE / 255.0f, 1.0f);
  const OpeningFile* file = state.shown_opening_file();
  if (!file) {
    ImGui::TextColored(grey, "No image open");
    return;
  }
  // A name may be as long as a folder entry allows: what the panel's width
  // cannot hold ends in "…", as on the canvas.
  const std::string text = opening_text(*file);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float right = at.x + std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float line = ImGui::GetTextLineHeight();
  ImGui::PushStyleColor(ImGuiCol_Text, grey);
  fitted_text_line(ImGui::GetWindowDrawList(), at, right - at.x, text);
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(right - at.x, line));
}

}  // namespace brelva::ui
