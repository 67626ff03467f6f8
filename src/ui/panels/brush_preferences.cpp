/*
 * Builds two preference pages with immediate-mode widgets that are redrawn each frame. The tablet
 * page edits a copy of the settings and writes it back at the end, together with the pressure
 * table derived from its curve, so the two stay in step. The popup page writes straight into the
 * settings it is given, as nothing is derived from them here.
 */
#include "ui/panels/brush_preferences.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/brushes/tablet_readout.hpp"
#include "app/state.hpp"
#include "ui/number_fields.hpp"
#include "ui/palette.hpp"
#include "ui/panels/brush_panels.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

void secondary_label(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::secondary_text));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// Caps the curve's width at 220; the caller takes 0.6 of it as the height, so a wide panel gives
// 220 by 132.
float curve_width() { return std::min(ImGui::GetContentRegionAvail().x, 220.0f); }

}  // namespace

void tablet_preferences(AppState& state) {
  ImGui::PushID("tablet_preferences");
  // Widgets below edit this copy and set `changed`; without that flag the copy is dropped when the
  // function returns.
  kyr_settings::TabletSettings local = state.tablet;
  bool changed = false;
  secondary_label("Pressure response");
  const std::optional<PenSample> reading = tablet_reading(state.pen);
  const float w = curve_width();
  // `|=` still calls the widget when `changed` is already true, where `||` would skip it and leave
  // it undrawn.
  changed |= curve_widget("pressure_curve", local.pressure_curve, reading.has_value(), w, 0.6f * w,
                          reading ? reading->pressure : 0.0f);
  secondary_label(tablet_readout_text(state.pen));
  if (std::optional<std::string> report = pen_report_text(state.pen)) {
    secondary_label(*report);
    if (pen_sends_no_pressure(state.pen)) {
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::primary_text));
      ImGui::TextWrapped(
          "Its driver sends no pressure, so strokes paint at full pressure. Check that the tablet driver is "
          "running, that it may read input devices (your user in the input group, or the desktop's input "
          "permissions) and that it is in pen mode, then restart the driver.");
      ImGui::PopStyleColor();
    }
  }
  changed |= ImGui::Checkbox("Eraser end switches to the Eraser", &local.eraser_switches_tool);
  // The mouse-pressure row.
  ImGui::TextUnformatted("Mouse pressure");
  ImGui::SameLine();
  // Stored as a fraction and shown as a percentage: 0.5 appears as 50, and sliding to 75 stores
  // 0.75.
  double percent = local.mouse_pressure * 100.0;
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, 40.0f));
  if (slide_number("##mouse_pressure", percent, {0.0, 100.0}, "%.0f%%")) {
    local.mouse_pressure = static_cast<float>(percent / 100.0);
    changed = true;
  }
  // The curve presets row.
  if (small_button_with_tip("Reset curve", "A straight pressure response").clicked) {
    local.pressure_curve = {{0.0f, 0.0f}, {1.0f, 1.0f}};
    changed = true;
  }
  ImGui::SameLine();
  if (small_button_with_tip("Soft", "Light touches count for more").clicked) {
    local.pressure_curve = {{0.0f, 0.0f}, {0.3f, 0.55f}, {1.0f, 1.0f}};
    changed = true;
  }
  // The table has to be built before the move, which may leave `local.pressure_curve` empty. Any
  // edit rebuilds it, including one that leaves the curve alone.
  if (changed) {
    state.pressure_table = kyr_core::curve_lut(local.pressure_curve);
    state.tablet = std::move(local);
  }
  ImGui::PopID();
}

void popup_palette_preferences(kyr_settings::PopupSettings& popup) {
  ImGui::PushID("popup_palette_preferences");
  ImGui::Checkbox("Open with a right click", &popup.on_right_click);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "A right click on the canvas opens the popup; dragging with the right button still paints with the "
        "secondary color, and \u21e7-right-click goes to the tool. Tab opens it either way.");
  if (ImGui::BeginTable("popup_palette_grid", 2)) {
    // Starts a table row, writes its label and leaves the cursor in the second column. The width
    // applies to the next item alone, so the row's widget must follow the call directly.
    const auto row = [](const char* label) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(label);
      ImGui::TableNextColumn();
      ImGui::SetNextItemWidth(-1.0f);
    };
    row("Brushes");
    // Works on a clamped copy: a stored 0 shows as 1, and 50 as 30, but the setting keeps its
    // value until the field is dragged.
    std::uint64_t presets = std::clamp<std::uint64_t>(popup.max_presets, 1, 30);
    if (drag_number("##max_presets", presets, 0.25f, {1.0, 30.0}, "%.0f")) popup.max_presets = presets;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Most brushes in the ring");
    row("Size");
    drag_number("##size", popup.size, 1.0f, {260.0, 560.0}, "%.0f pt");
    row("Color selector");
    drag_number("##selector_size", popup.selector_size, 1.0f, {80.0, 220.0}, "%.0f pt");
    row("Recent colors");
    const bool by_hue = popup.recent_sort == kyr_settings::RecentSort::Hue;
    if (ImGui::BeginCombo("##recent_sort", by_hue ? "By hue" : "Last used first")) {
      if (ImGui::Selectable("By hue", by_hue)) popup.recent_sort = kyr_settings::RecentSort::Hue;
      if (ImGui::Selectable("Last used first", !by_hue)) popup.recent_sort = kyr_settings::RecentSort::LastUsed;
      ImGui::EndCombo();
    }
    ImGui::EndTable();
  }
  ImGui::Checkbox("Show recent colors", &popup.show_recent);
  ImGui::Checkbox("Show the rotation ring", &popup.show_rotation);
  // Replaces the whole struct, so every popup setting returns to its default, whether or not this
  // page shows it.
  if (small_button_with_tip("Reset", "Krita's defaults").clicked) popup = kyr_settings::PopupSettings{};
  ImGui::PopID();
}

}  // namespace brelva::ui
