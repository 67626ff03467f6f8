/*
 * Draws the buttons that act on the working brush, wrapped to the panel's width, and below them
 * the question asked before a delete. Saving, updating, resetting and deleting are carried out at
 * once, while Import and Export only leave a request in the state. Deleting takes two frames or
 * more: one click remembers the name, and the question then shows for as long as the working brush
 * is the library brush of that name.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <string>

#include "app/state.hpp"
#include "ui/palette.hpp"
#include "ui/panels/brush_panels.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

// The name whose deletion awaits confirmation (UI thread only).
std::optional<std::string>& pending_delete() {
  static std::optional<std::string> name;
  return name;
}

// Wraps onto the next line when the button would not fit.
void next_in_row(std::string_view label) {
  // Call it between two buttons with the next one's label: it measures from the last item drawn.
  // With that ending at 200, a spacing of 8 and a label 40 wide, the next needs room up to 260.
  const float width = ImGui::CalcTextSize(label.data(), label.data() + label.size()).x + 12.0f;
  const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width;
  if (right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
}

}  // namespace

void brush_library_actions(AppState& state, const WorkingBrush& working) {
  const kyr_brush::BrushPreset& preset = working.preset;
  ImGui::PushID("brush_library_row");
  std::optional<std::string>& pending = pending_delete();
  // Read before the buttons, so the question appears in the frame after the click.
  const bool confirming = working.in_library && pending == preset.name;
  if (small_button_with_tip("Save as New", "Add this brush to the library under a new name").clicked)
    brush_save_as_new(state, preset);
  if (working.in_library && working.modified) {
    next_in_row("Update");
    if (small_button_with_tip("Update", "Save the changes to this brush").clicked) brush_update(state, preset);
  }
  // Unlike Update, this needs a stored brush of the name and not that the brush is in the library.
  if (working.modified && stored_brush_named(state, preset.name)) {
    next_in_row("Reset");
    if (small_button_with_tip("Reset", "Undo the changes to this brush").clicked) brush_reset(state, preset.name);
  }
  if (working.in_library && !confirming) {
    next_in_row("Delete\u2026");
    if (small_button_with_tip("Delete\u2026", "Remove this brush from the library").clicked) pending = preset.name;
  }
  next_in_row("Import\u2026");
  if (small_button_with_tip("Import\u2026", "Add GIMP (.gbr, .gih, .vbr), Krita (.kpp) or Brelva brushes").clicked)
    state.brush_files.import = true;
  next_in_row("Export\u2026");
  if (small_button_with_tip("Export\u2026", "Save this brush as a Brelva preset file").clicked)
    state.brush_files.export_preset = preset;
  if (working.modified) {
    next_in_row("Modified");
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(palette::secondary_text), "Modified");
  }
  if (confirming) {
    // The name goes through "%s" because it may contain a percent sign.
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(palette::primary_text), "%s",
                       fmt::format("Delete \u201c{}\u201d?", preset.name).c_str());
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::ColorConvertU32ToFloat4(palette::rgb(0xD03B32)));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::primary_text));
    const bool remove = ImGui::Button("Delete");
    // Popped before Cancel is drawn, so that button keeps the usual colours.
    ImGui::PopStyleColor(2);
    ImGui::SameLine();
    if (remove) {
      brush_delete(state, preset.name);
      pending.reset();
    } else if (small_button_with_tip("Cancel", "Keep the brush").clicked) {
      pending.reset();
    }
  }
  ImGui::PopID();
}

}  // namespace brelva::ui
