/*
 * Lays out the brush section from top to bottom: the tool's name, the preset grid, the library row
 * and three collapsible groups. The grid's action is applied before the rows below read the
 * working brush, so they work from its outcome in the same frame. A closed group's contents are
 * not built.
 */
#include "ui/panels/brushes_section.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "app/brushes/brush_library.hpp"
#include "app/state.hpp"
#include "ui/palette.hpp"
#include "ui/panels/brush_panels.hpp"
#include "ui/panels/brush_preferences.hpp"

namespace brelva::ui {

namespace {

// A collapsible group, closed at first, with its header in the label colour.
bool group_header(AppState& state, const char* title) {
  // A reference into the stored flags, so the assignment below saves a click on the header for the
  // next frame.
  bool& open = kyr_settings::flag_or_default(state.window_memory, std::string("brushes.") + title, false);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::primary_text));
  ImGui::SetNextItemOpen(open, ImGuiCond_Always);
  open = ImGui::CollapsingHeader(title);
  ImGui::PopStyleColor();
  return open;
}

}  // namespace

void brushes_section(AppState& state) {
  ImGui::PushID("brushes_section");
  const kyr_tools::ToolKind tool = brush_working_tool(state.tool_kind);
  ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(palette::secondary_text), "%s",
                     fmt::format("Brush for the {}", kyr_tools::ToolKind::display_name(tool)).c_str());
  // Kept as a string of its own, since the grid takes a view of it.
  const std::string selected = working_brush_slot(state).name;
  apply_brush_grid_action(state, brush_preset_grid(state, selected, true));
  ImGui::Dummy(ImVec2(0, 4));
  brush_library_actions(state, working_brush(state));
  ImGui::Dummy(ImVec2(0, 2));
  if (group_header(state, "Edit brush")) brush_editor(state);
  if (group_header(state, "Tablet")) tablet_preferences(state);
  if (group_header(state, "Popup palette")) popup_palette_preferences(state.popup);
  ImGui::PopID();
}

}  // namespace brelva::ui
