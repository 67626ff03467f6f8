#include "ui/toolbar_buttons.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <string>

#include "app/command_queue.hpp"
#include "app/resize_summary.hpp"

namespace brelva::ui {

namespace {

void command_button(const kyr_settings::ShortcutMap& bindings, std::string_view icon, bool enabled,
                    std::string_view label, const Command& command) {
  const std::string id = fmt::format("{}##{}", icon, label);
  if (!enabled) ImGui::BeginDisabled();
  if (ImGui::Button(id.c_str(), ImVec2(28, 24))) queue_command(command);
  if (!enabled) ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", label_with_shortcut(label, command, bindings).c_str());
  }
}

}  // namespace

void toolbar_edit_button(const kyr_settings::ShortcutMap& bindings, std::string_view icon, bool enabled,
                         std::string_view label, const EditCommand& command) {
  command_button(bindings, icon, enabled, label, command);
}

void toolbar_file_button(const kyr_settings::ShortcutMap& bindings, std::string_view icon, bool enabled,
                         std::string_view label, const FileCommand& command) {
  command_button(bindings, icon, enabled, label, command);
}

}  // namespace brelva::ui
