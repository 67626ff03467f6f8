/*
 * Draws a row of icon buttons from a local table that ties a glyph and a label to a layer command.
 * The layer count and active index fill a CommandState, and that state decides on every frame
 * which buttons are enabled.
 */
#include "ui/panels/layer_buttons.hpp"

#include <imgui.h>

#include <array>
#include <string_view>

#include "app/commands/command_queue.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

struct LayerButton {
  std::string_view id;
  char32_t glyph;
  std::string_view label;
  LayerCommand command;
};

}  // namespace

void layer_buttons_row(std::size_t layer_count, std::size_t active) {
  using namespace layer_command;
  const std::array<LayerButton, 7> buttons = {{
      {"layer_add", 0xE13D, "Add New Layer", Add{}},
      {"layer_delete", 0xE18E, "Delete Layer", Delete{}},
      {"layer_duplicate", 0xE3FD, "Duplicate Layer", Duplicate{}},
      {"layer_merge", 0xE43F, "Merge Layer Down", MergeDown{}},
      {"layer_up", 0xE04A, "Move Layer Up", MoveUp{}},
      {"layer_down", 0xE042, "Move Layer Down", MoveDown{}},
      {"layer_properties", 0xE245, "Layer Properties\u2026", Properties{}},
  }};
  // Only these three fields are set; the others keep their defaults when command_enabled reads the
  // state.
  CommandState state;
  state.has_document = true;
  state.layer_count = layer_count;
  state.active_layer = active;
  // Without spacing the buttons touch: seven of 28 points make a row 196 wide.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    const LayerButton& button = buttons[i];
    const Command command{button.command};
    const bool enabled = command_enabled(state, command);
    if (icon_button(button.id, button.glyph, IconStyle::Plain, false, enabled, 28.0f, 24.0f, 16.0f).clicked)
      queue_command(command);
    command_tooltip(button.label, command);
  }
  ImGui::PopStyleVar();
}

}  // namespace brelva::ui
