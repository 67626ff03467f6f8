/*
 * Draws a response curve and lets its points be edited with the mouse. The widget gathers this
 * frame's mouse state into a gesture, lets `curve_interact` apply it to the points, and then draws
 * the result, so an edit shows in the same frame. The index of the dragged point is the state it
 * carries between frames. `draw_curve` handles no input and can also be used alone.
 */
#include <imgui.h>

#include <algorithm>
#include <string>

#include "kyr_core/spline.hpp"
#include "ui/palette.hpp"
#include "ui/panels/brush_panels.hpp"

namespace brelva::ui {

namespace {

ImVec2 im(kyr_core::PointF p) { return {p.x, p.y}; }

}  // namespace

void draw_curve(const CurveArea& area, const std::vector<kyr_core::PointF>& points, bool show_grid_and_points,
                bool show_marker, float marker_input) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImVec2 min(area.left, area.top), max(area.left + area.width, area.bottom());
  draw.AddRectFilled(min, max, palette::rgb(0x121214), 2.0f);
  draw.AddRect(min, max, palette::border, 2.0f);
  if (show_grid_and_points)
    for (const float f : {0.25f, 0.5f, 0.75f}) {
      // Curve values grow upwards and screen y downwards, so heights are subtracted from the
      // bottom edge.
      const float x = area.left + area.width * f, y = area.bottom() - area.height * f;
      draw.AddLine(ImVec2(x, min.y), ImVec2(x, max.y), palette::raised);
      draw.AddLine(ImVec2(min.x, y), ImVec2(max.x, y), palette::raised);
    }
  // The diagonal marks the straight response, for comparison with the curve painted over it.
  draw.AddLine(ImVec2(min.x, max.y), ImVec2(max.x, min.y), palette::border);
  const std::vector<kyr_core::PointF> line = curve_polyline(points, area);
  std::vector<ImVec2> path;
  path.reserve(line.size());
  for (kyr_core::PointF p : line) path.push_back(im(p));
  draw.AddPolyline(path.data(), static_cast<int>(path.size()), palette::rgb(0xE6E6E6), ImDrawFlags_None, 1.5f);
  if (show_marker) {
    // Input outside 0 to 1 is held at the edge. In an area 200 wide, 0.5 puts the marker 100 from
    // the left, at the height sampled from the curve's table.
    const float m = std::clamp(marker_input, 0.0f, 1.0f);
    const float x = area.left + area.width * m;
    draw.AddLine(ImVec2(x, min.y), ImVec2(x, max.y), palette::accent);
    const kyr_core::CurveTable table = kyr_core::curve_lut(points);
    draw.AddCircleFilled(ImVec2(x, area.bottom() - area.height * kyr_core::curve_lut_sample(table.samples, m)), 3.0f,
                         palette::accent);
  }
  // Painted last, so the handles lie on top of the curve and the marker.
  if (show_grid_and_points)
    for (kyr_core::PointF p : points) {
      const ImVec2 at = im(curve_screen(area, p));
      draw.AddCircleFilled(at, 4.0f, palette::rgb(0xE6E6E6));
      draw.AddCircle(at, 4.0f, IM_COL32(0, 0, 0, 255));
    }
}

bool curve_widget(std::string_view id, std::vector<kyr_core::PointF>& points, bool show_marker, float width,
                  float height, float marker_input) {
  const std::string key(id);
  ImGui::PushID(key.c_str());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // ImGui asserts on an invisible button of zero size, so both sides are at least 1. The area
  // below uses the same limits, which keeps the clickable and the drawn rectangle equal.
  ImGui::InvisibleButton("curve_area", ImVec2(std::max(width, 1.0f), std::max(height, 1.0f)),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  const CurveArea area{at.x, at.y, std::max(width, 1.0f), std::max(height, 1.0f)};
  // The dragged point lives in the toolkit's memory under this widget's id; −1 for none.
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  const ImGuiID slot = ImGui::GetID("dragged_point");
  const int stored = storage.GetInt(slot, -1);
  std::optional<std::size_t> dragged;
  if (stored >= 0) dragged = static_cast<std::size_t>(stored);

  const bool active = ImGui::IsItemActive();
  const bool hovered = ImGui::IsItemHovered();
  CurveGesture gesture;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if (ImGui::IsMousePosValid(&mouse)) gesture.pointer = kyr_core::PointF{mouse.x, mouse.y};
  gesture.drag_started = ImGui::IsItemActivated() && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  // `dragged` still holds the previous frame's state here, so the release that ends a point's drag
  // does not count as a click.
  gesture.primary_click = hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) && !dragged;
  gesture.secondary_click = hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
  gesture.dragging = active && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  gesture.drag_stopped = ImGui::IsItemDeactivated();
  // A held drag keeps its pointer outside the area; without hover or hold there is nothing to
  // interact with.
  if (!hovered && !active) gesture.pointer.reset();
  // Tidying waits until the pointer is gone, and the return value does not report it.
  if (!gesture.pointer) normalize_curve_points(points);
  const bool changed = gesture.pointer && curve_interact(points, area, gesture, dragged);
  // Stored after the interaction, which may have picked up or let go of a point.
  storage.SetInt(slot, dragged ? static_cast<int>(*dragged) : -1);
  draw_curve(area, points, true, show_marker, marker_input);
  ImGui::PopID();
  return changed;
}

}  // namespace brelva::ui
