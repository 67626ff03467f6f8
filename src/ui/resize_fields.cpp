/*
 * Draws the size, resampling and resolution widgets of the resize sheets and edits the caller's
 * values in place. State that outlasts a frame stays with the caller: the functions here take
 * references and keep nothing themselves. The size block runs its fields first, then the ratio
 * lock, then the summary, so the text reflects edits made in the same frame. The full sheet body
 * stacks the rows and closes with a print size worked out from the values the rows have just left.
 */
#include "ui/resize_fields.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/number_fields.hpp"
#include "ui/palette.hpp"

namespace brelva::ui {

namespace {

// An unsigned size field that cannot leave 1…65535 by dragging or typing.
bool size_field(const char* id, std::uint32_t& value) {
  ImGui::SetNextItemWidth(120.0f);
  return drag_number(id, value, 1.0f, {1.0, 65535.0}, "%.0f px");
}

}  // namespace

// Both modes are always drawn and the unchosen one is only disabled, so its values survive a
// switch of mode. The id scopes the widgets and also names the table.
void resize_mode_and_summary(SizeChoice& fields, const char* grid_id) {
  ImGui::PushID(grid_id);
  if (ImGui::RadioButton("By percentage", fields.by_percentage)) fields.by_percentage = true;
  // The empty item followed by SameLine with zero spacing indents the percentage field 24 pixels
  // under its radio button.
  ImGui::Dummy(ImVec2(24.0f, 0.0f));
  ImGui::SameLine(0.0f, 0.0f);
  ImGui::BeginDisabled(!fields.by_percentage);
  ImGui::SetNextItemWidth(120.0f);
  drag_number("##percentage", fields.percentage, 0.5f, {1.0, 1000.0}, "%.0f %%");
  ImGui::EndDisabled();
  if (ImGui::RadioButton("By absolute size", !fields.by_percentage)) fields.by_percentage = false;

  ImGui::BeginDisabled(fields.by_percentage);
  bool width_changed = false, height_changed = false;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6.0f, 3.0f));
  if (ImGui::BeginTable(grid_id, 2)) {
    ImGui::TableNextColumn();
    ImGui::TableNextColumn();
    ImGui::Checkbox("Maintain aspect ratio", &fields.keep_ratio);
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Width:");
    ImGui::TableNextColumn();
    // The focus request goes to the next item, so it must stay directly before the width field.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    width_changed = size_field("##width", fields.new_width);
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Height:");
    ImGui::TableNextColumn();
    height_changed = size_field("##height", fields.new_height);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  // Runs after both fields so that it knows which one changed this frame, and before the summary,
  // which reads the sizes it leaves.
  apply_ratio_lock(fields, width_changed, height_changed);
  ImGui::EndDisabled();

  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, palette::secondary_text);
  ImGui::TextUnformatted(size_summary(fields).c_str());
  ImGui::PopStyleColor();
  ImGui::PopID();
}

void resampling_row(kyr_core::ResizeMethod& method) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Resampling:");
  ImGui::SameLine();
  const std::string shown(kyr_core::resize_method_name(method));
  if (ImGui::BeginCombo("##resampling", shown.c_str())) {
    for (const kyr_core::ResizeMethod value : kyr_core::all_resize_methods) {
      const std::string label(kyr_core::resize_method_name(value));
      if (ImGui::Selectable(label.c_str(), method == value)) method = value;
    }
    ImGui::EndCombo();
  }
}

void resolution_row(double& resolution) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Resolution:");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(160.0f);
  drag_number("##resolution", resolution, 1.0f, {1.0, 9999.0}, "%.0f pixels/inch");
}

void resize_sheet_body(SizeChoice& size, kyr_core::ResizeMethod& method, double& resolution) {
  resampling_row(method);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  resize_mode_and_summary(size, "resize_size");
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  resolution_row(resolution);
  // Read only after the size block has run; taken earlier, the print size would trail an edit by a
  // frame.
  const auto [width, height] = resize_new_size(size);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::secondary_text);
  ImGui::TextUnformatted(print_size_text(width, height, resolution).c_str());
  ImGui::PopStyleColor();
}

void rasterize_prompt_body(std::string message) { ImGui::TextUnformatted(message.c_str()); }

}  // namespace brelva::ui
