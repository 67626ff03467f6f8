// The rulers along the top and left edges of the canvas.
#include <cmath>

#include "app/ruler_scale.hpp"
#include "ui/canvas/canvas_draw.hpp"
#include "ui/theme.hpp"

namespace brelva::ui::canvas {

using kyr_core::RectF;

namespace {

constexpr ImU32 background = IM_COL32(0x26, 0x26, 0x28, 255);
constexpr ImU32 separator = IM_COL32(0x35, 0x35, 0x38, 255);
constexpr ImU32 major_colour = IM_COL32(0xA8, 0xA8, 0xAE, 255);
constexpr ImU32 minor_colour = IM_COL32(0x92, 0x92, 0x98, 255);
constexpr ImU32 marker = IM_COL32(0x0A, 0x84, 0xFF, 255);

ImVec2 lo(RectF r) { return {r.left, r.top}; }
ImVec2 hi(RectF r) { return {r.right, r.bottom}; }

// Ticks and labels along one ruler; `horizontal` runs along x.
void ruler_ticks(ImDrawList& draw, RectF ruler, bool horizontal, float origin, double scale, RulerSteps steps) {
  const float a = horizontal ? ruler.left : ruler.top;
  const float b = horizontal ? ruler.right : ruler.bottom;
  const double first = std::floor((a - origin) / scale / steps.minor);
  const double last = std::ceil((b - origin) / scale / steps.minor);
  // Labels are 10-point proportional type.
  constexpr float label_points = 10.0f;
  ImFont* font = text_font_at(label_points);
  const float label_size = text_draw_size(label_points);
  for (double i = first; i <= last; ++i) {
    const double v = steps.minor * i;
    const float p = origin + static_cast<float>(scale * v);
    const double ratio = v / steps.major;
    const bool major = std::abs(ratio - std::round(ratio)) < 1e-6;
    const float length = major ? 10.8f : 4.5f;
    const ImU32 colour = major ? major_colour : minor_colour;
    if (horizontal)
      draw.AddLine(ImVec2(p, ruler.bottom - length), ImVec2(p, ruler.bottom), colour);
    else
      draw.AddLine(ImVec2(ruler.right - length, p), ImVec2(ruler.right, p), colour);
    if (!major) continue;
    const std::string label = ruler_label(v);
    const ImVec2 at = horizontal ? ImVec2(p + 2, ruler.top + 1) : ImVec2(ruler.left + 1, p + 2);
    draw.AddText(font, label_size, at, major_colour, label.c_str());
  }
}

}  // namespace

void draw_rulers(ImDrawList& draw, RectF full, RectF content, const ViewTransform& view, const AppState& state,
                 const DocumentWindow& window) {
  const RectF top{content.left, full.top, content.right, content.top};
  const RectF left{full.left, content.top, content.left, content.bottom};
  const RectF corner{full.left, full.top, content.left, content.top};
  for (const RectF r : {top, left, corner}) draw.AddRectFilled(lo(r), hi(r), background);
  draw.AddLine(ImVec2(top.left, top.bottom - 0.5f), ImVec2(top.right, top.bottom - 0.5f), separator);
  draw.AddLine(ImVec2(left.right - 0.5f, left.top), ImVec2(left.right - 0.5f, left.bottom), separator);
  // Units along a turned or mirrored image would not line up with the ruler.
  if (!view.axis_aligned()) return;
  const double scale = ruler_points_per_unit(state.units, window.document.dpi) * view.zoom;
  const RulerSteps steps = ruler_steps(scale);
  const ImGuiIO& io = ImGui::GetIO();
  const bool pointer = ImGui::IsMousePosValid() && io.MousePos.x >= content.left && io.MousePos.x <= content.right &&
                       io.MousePos.y >= content.top && io.MousePos.y <= content.bottom;

  draw.PushClipRect(lo(top), hi(top), true);
  ruler_ticks(draw, top, true, view.origin.x, scale, steps);
  if (pointer) draw.AddLine(ImVec2(io.MousePos.x, top.top), ImVec2(io.MousePos.x, top.bottom), marker);
  draw.PopClipRect();
  draw.PushClipRect(lo(left), hi(left), true);
  ruler_ticks(draw, left, false, view.origin.y, scale, steps);
  if (pointer) draw.AddLine(ImVec2(left.left, io.MousePos.y), ImVec2(left.right, io.MousePos.y), marker);
  draw.PopClipRect();
}

}  // namespace brelva::ui::canvas
