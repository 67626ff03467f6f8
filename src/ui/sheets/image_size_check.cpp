/*
 * Asks whether the active image can take a new size, given the machine's memory, and draws the
 * reason when it cannot.
 */
#include "ui/sheets/image_size_check.hpp"

#include <imgui.h>

#include "app/sheets/image_sheets.hpp"
#include "app/state.hpp"
#include "ui/palette.hpp"

namespace brelva::ui {

std::optional<std::string> size_refusal(const AppState& app, std::uint32_t width, std::uint32_t height) {
  const DocumentWindow* window = app.active_window();
  // An unchanged size returns before the memory check, so an image is never refused the size it
  // already has.
  if (!window || (window->document.width == width && window->document.height == height)) return std::nullopt;
  return image_size_refusal(window->document, width, height, machine_memory_bytes());
}

void refusal_line(const std::optional<std::string>& refusal) {
  if (!refusal) return;
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, palette::error_border);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(refusal->c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

}  // namespace brelva::ui
