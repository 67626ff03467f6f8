/*
 * Draws a column of collapsible sections, each a clickable header with an optional body under it.
 * A pending request to show one section is taken out of the app state first; each header then
 * reads, forces or flips its remembered open flag, and its return value decides whether the body
 * is drawn in the same frame.
 */
#include "ui/panels/inspector.hpp"

#include <imgui.h>

#include <array>
#include <optional>
#include <string>

#include "app/shell/shell.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/panels/brushes_section.hpp"
#include "ui/panels/colors_section.hpp"
#include "ui/panels/history_section.hpp"
#include "ui/panels/layers_section.hpp"
#include "ui/panels/panel_text.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

// The values index section_names, and requested() casts InspectorSection to them unchanged, so all
// three must keep the same order.
enum class Section : std::uint8_t { Colors, Layers, History, Brushes };

constexpr std::array<const char*, 4> section_names = {"Colors", "Layers", "History", "Brushes"};

std::optional<Section> requested(const std::optional<InspectorSection>& request) {
  if (!request) return std::nullopt;
  return static_cast<Section>(*request);
}

// The header row; true while the section is open.
bool section_header(AppState& state, Section section, bool is_requested) {
  const char* name = section_names[static_cast<std::size_t>(section)];
  // A reference into the window memory: writing to open below changes the remembered flag. Without
  // a stored value all but Brushes start open.
  bool& open =
      kyr_settings::flag_or_default(state.window_memory, std::string("inspector.") + name, section != Section::Brushes);
  if (is_requested) open = true;
  ImGui::PushID("inspector_section");
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const bool clicked = ImGui::InvisibleButton(name, ImVec2(width, 24.0f));
  ImGui::PopID();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const ImVec2 max(origin.x + width, origin.y + 24.0f);
  if (ImGui::IsItemHovered()) painter->AddRectFilled(origin, max, palette::rgb(0x3A3A3D), 6.0f);
  // The heading drawn over the button moves the cursor; this saved position puts the body back
  // below the row.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(origin.x + 4.0f, origin.y + (24.0f - ImGui::GetTextLineHeight()) / 2.0f));
  section_heading(name);
  ImGui::SetCursorScreenPos(after);
  draw_icon(painter, open ? 0xE06D : 0xE06F, 12.0f, ImVec2(max.x - 4.0f, origin.y + 12.0f), ImVec2(1.0f, 0.5f),
            palette::secondary_text);
  if (is_requested) ImGui::SetScrollHereY(0.0f);
  // The arrow above was drawn with the old flag, while the body follows the new one at once.
  if (clicked) open = !open;
  return open;
}

}  // namespace

void inspector_panel(AppShell& shell, Toolkit& toolkit) {
  AppState& state = shell.state;
  const std::optional<Section> request = requested(state.inspector_section);
  // Cleared before drawing, or the request would reopen and scroll to its section on every frame.
  state.inspector_section.reset();
  for (const Section section : {Section::Colors, Section::Layers, Section::History, Section::Brushes}) {
    if (section_header(state, section, request == section)) {
      ImGui::Dummy(ImVec2(0, 2));
      switch (section) {
        case Section::Colors:
          colors_section(state);
          break;
        case Section::Layers:
          layers_section(state, shell.events.link, toolkit);
          break;
        case Section::History:
          history_section(state);
          break;
        case Section::Brushes:
          brushes_section(state);
          break;
      }
    }
    ImGui::Dummy(ImVec2(0, 8));
  }
}

}  // namespace brelva::ui
