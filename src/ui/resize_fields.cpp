#include "ui/resize_fields.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "ui/palette.hpp"

namespace brelva::ui {

namespace {

// An unsigned size field held to 1…65535.
bool size_field(const char* id, std::uint32_t& value) {
  int v = static_cast<int>(value);
  ImGui::SetNextItemWidth(100.0f);
  if (!ImGui::InputInt(id, &v, 0)) return false;
  value = static_cast<std::uint32_t>(std::clamp(v, 1, 65535));
  return true;
}

}  // namespace

void resize_mode_and_summary(ResizeFields& fields, const char* grid_id) {
  ImGui::PushID(grid_id);
  if (ImGui::RadioButton("By percentage", fields.by_percentage)) fields.by_percentage = true;
  ImGui::SameLine();
  ImGui::SetNextItemWidth(100.0f);
  ImGui::InputDouble("%##percentage", &fields.percentage, 0.0, 0.0, "%.0f");
  fields.percentage = std::max(fields.percentage, 0.0);
  if (ImGui::RadioButton("By absolute size", !fields.by_percentage)) fields.by_percentage = false;

  ImGui::BeginDisabled(fields.by_percentage);
  const double ratio = static_cast<double>(fields.current_width) / std::max(fields.current_height, 1u);
  if (ImGui::BeginTable(grid_id, 2)) {
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("Width:");
    ImGui::TableNextColumn();
    if (size_field("##width", fields.new_width) && fields.keep_ratio)
      fields.new_height = static_cast<std::uint32_t>(std::clamp(std::round(fields.new_width / ratio), 1.0, 65535.0));
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("Height:");
    ImGui::TableNextColumn();
    if (size_field("##height", fields.new_height) && fields.keep_ratio)
      fields.new_width = static_cast<std::uint32_t>(std::clamp(std::round(fields.new_height * ratio), 1.0, 65535.0));
    ImGui::EndTable();
  }
  ImGui::Checkbox("Maintain aspect ratio", &fields.keep_ratio);
  ImGui::EndDisabled();

  ImGui::PushStyleColor(ImGuiCol_Text, palette::secondary_text);
  ImGui::TextUnformatted(size_summary(fields).c_str());
  ImGui::PopStyleColor();
  ImGui::PopID();
}

void resize_method_list(kyr_core::ResizeMethod& method) {
  using kyr_core::ResizeMethod;
  constexpr std::array<std::pair<ResizeMethod, const char*>, 4> methods{{
      {ResizeMethod::BestQuality, "Best Quality"},
      {ResizeMethod::Bicubic, "Bicubic"},
      {ResizeMethod::Bilinear, "Bilinear"},
      {ResizeMethod::NearestNeighbor, "Nearest Neighbor"},
  }};
  for (const auto& [value, label] : methods)
    if (ImGui::Selectable(label, method == value)) method = value;
}

}  // namespace brelva::ui
