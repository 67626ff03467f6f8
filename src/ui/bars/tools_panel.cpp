/*
 * Draws the tool buttons in display order and maps each tool to its icon, which is looked up by
 * the kind's value rather than by its place in the panel.
 */
#include "ui/bars/tools_panel.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <string>

#include "app/bar_texts.hpp"
#include "app/commands/command_queue.hpp"
#include "ui/icons.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

using kyr_tools::ToolKind;

char32_t tool_icon(ToolKind kind) {
  // Indexed by kind.value, so the entries must follow the order of those values; a swapped pair
  // would still compile and show the wrong icons.
  static constexpr std::array<char32_t, ToolKind::count> icons{
      icon::square_dashed, icon::move, icon::lasso, icon::square_dashed_mouse_pointer, icon::circle_dashed,
      icon::zoom_in, icon::wand_sparkles, icon::hand, icon::paint_bucket, icon::blend, icon::paintbrush,
      icon::eraser, icon::pencil, icon::pipette, icon::stamp, icon::replace, icon::fingerprint_pattern, icon::type,
      icon::spline, icon::square, icon::square_round_corner, icon::circle, icon::pen_tool, icon::spline_pointer};
  return icons[kind.value];
}

void tools_panel(const AppState& state) {
  // Read once: a click takes effect when its command runs, a frame later.
  const ToolKind current = state.tool_kind;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, 4.0f));
  for (std::size_t i = 0; i < ToolKind::DISPLAY_ORDER.size(); ++i) {
    const ToolKind kind{ToolKind::DISPLAY_ORDER[i]};
    // Odd positions join the row of the even one before them: 0 and 1 make the first row, 2 and 3
    // the second.
    if (i % 2 == 1) ImGui::SameLine();
    const std::string id = fmt::format("tool{}", static_cast<int>(kind.value));
    const ButtonResult button =
        icon_button(id, tool_icon(kind), IconStyle::Accent, kind.value == current.value, true, 30.0f, 30.0f, 16.0f);
    command_tooltip(ToolKind::display_name(kind), FixedKeyText{tool_letter_hint(kind)});
    if (button.clicked) queue_command(tool_command::Select{kind});
  }
  ImGui::PopStyleVar();
}

}  // namespace brelva::ui
