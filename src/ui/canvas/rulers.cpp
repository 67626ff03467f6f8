// The rulers along the top and left edges of the canvas.
#include <cmath>
#include <string>

#include "app/canvas/ruler_scale.hpp"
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

// A label of the vertical ruler, which is narrower than most labels are
// long: turned a quarter to the left, reading upwards, its baseline on the
// right towards the ticks; it spans down from `top_left`, as the top ruler's
// labels run right from their tick.
void turned_label(ImDrawList& draw, ImFont* font, float size, ImVec2 top_left, const std::string& label) {
  const float length = font->CalcTextSizeA(size, FLT_MAX, 0.0f, label.c_str(), label.c_str() + label.size()).x;
  const ImVec2 start(top_left.x, top_left.y + length);
  const int first = draw.VtxBuffer.Size;
  // Laid out level at the origin with nothing culled, then turned in place.
  const ImVec4 everywhere(-1e6f, -1e6f, 1e6f, 1e6f);
  font->RenderText(&draw, size, ImVec2(0, 0), major_colour, everywhere, label.c_str(), label.c_str() + label.size());
  for (int i = first; i < draw.VtxBuffer.Size; ++i) {
    ImVec2& pos = draw.VtxBuffer[i].pos;
    pos = ImVec2(start.x + pos.y, start.y - pos.x);
  }
}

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
    if (horizontal)
      draw.AddText(font, label_size, ImVec2(p + 2, ruler.top + 1), major_colour, label.c_str());
    else
      turned_label(draw, font, label_size, ImVec2(ruler.left + (ruler.width() - label_size) / 2, p + 2), label);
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
