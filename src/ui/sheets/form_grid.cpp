/*
 * Wraps a two-column ImGui table for form rows; end_form_grid may be called only when
 * begin_form_grid returned true.
 */
#include "ui/sheets/form_grid.hpp"

#include <imgui.h>

namespace brelva::ui {

bool begin_form_grid(const char* id, float column_spacing, float row_spacing) {
  // Cell padding applies on both sides, so half the spacing on each adds up to the full gap
  // between neighbours.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(column_spacing / 2.0f, row_spacing / 2.0f));
  const bool open = ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit);
  ImGui::PopStyleVar();
  return open;
}

void form_label(std::string_view label) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label.data(), label.data() + label.size());
  ImGui::TableNextColumn();
}

void end_form_grid() { ImGui::EndTable(); }

}  // namespace brelva::ui
