#pragma once
// The pieces of the Brushes section: the preset grid with its previews and
// tag menus, the library row, the brush editor and the response-curve widget.

#include <string_view>
#include <vector>

#include "app/brushes/brush_library.hpp"
#include "app/brushes/response_curve.hpp"
#include "kyr_core/geometry.hpp"

struct ImDrawList;
struct ImVec2;

namespace brelva {
struct AppState;
}

namespace brelva::ui {

// Three columns of preset cells, built-in presets first; cells named
// `selected` are marked. With context menus a right click offers the tags.
BrushGridAction brush_preset_grid(AppState& state, std::string_view selected, bool context_menus);
// The preset's preview stretched over min–max, untinted, painted for that
// size; false while it is still being painted and in frames without OpenGL.
bool draw_brush_preview(ImDrawList& draw, AppState& state, const kyr_brush::BrushPreset& preset, const ImVec2& min,
                        const ImVec2& max);
// Save as New, Update, Reset, Delete…, Import…, Export… for the working brush.
void brush_library_actions(AppState& state, const WorkingBrush& working);
// Edits the working tool's slot preset in place.
void brush_editor(AppState& state);

// Edits the points in a width × height area; true when they changed. The
// marker shows where `marker_input` falls on the curve.
bool curve_widget(std::string_view id, std::vector<kyr_core::PointF>& points, bool show_marker, float width,
                  float height, float marker_input);
// Draws the curve into the area of the current window, without interaction.
void draw_curve(const CurveArea& area, const std::vector<kyr_core::PointF>& points, bool show_grid_and_points,
                bool show_marker, float marker_input);

}  // namespace brelva::ui
