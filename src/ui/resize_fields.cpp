#include "ui/resize_fields.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/palette.hpp"

namespace brelva::ui {

namespace {

// An unsigned size field that cannot leave 1…65535 by dragging or typing.
bool size_field(const char* id, std::uint32_t& value) {
  constexpr std::uint32_t low = 1, high = 65535;
  ImGui::SetNextItemWidth(120.0f);
  return ImGui::DragScalar(id, ImGuiDataType_U32, &value, 1.0f, &low, &high, "%u px", ImGuiSliderFlags_AlwaysClamp);
}

}  // namespace

void resize_mode_and_summary(SizeChoice& fields, const char* grid_id) {
  ImGui::PushID(grid_id);
  if (ImGui::RadioButton("By percentage", fields.by_percentage)) fields.by_percentage = true;
  ImGui::Dummy(ImVec2(24.0f, 0.0f));
  ImGui::SameLine(0.0f, 0.0f);
  ImGui::BeginDisabled(!fields.by_percentage);
  constexpr double low = 1.0, high = 1000.0;
  ImGui::SetNextItemWidth(120.0f);
  ImGui::DragScalar("##percentage", ImGuiDataType_Double, &fields.percentage, 0.5f, &low, &high, "%.0f %%",
                    ImGuiSliderFlags_AlwaysClamp);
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
  constexpr double low = 1.0, high = 9999.0;
  ImGui::SetNextItemWidth(160.0f);
  ImGui::DragScalar("##resolution", ImGuiDataType_Double, &resolution, 1.0f, &low, &high, "%.0f pixels/inch",
                    ImGuiSliderFlags_AlwaysClamp);
}

void resize_sheet_body(SizeChoice& size, kyr_core::ResizeMethod& method, double& resolution) {
  resampling_row(method);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  resize_mode_and_summary(size, "resize_size");
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  resolution_row(resolution);
  const auto [width, height] = resize_new_size(size);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::secondary_text);
  ImGui::TextUnformatted(print_size_text(width, height, resolution).c_str());
  ImGui::PopStyleColor();
}

void rasterize_prompt_body(std::string message) { ImGui::TextUnformatted(message.c_str()); }

}  // namespace brelva::ui
