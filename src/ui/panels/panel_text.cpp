/*
 * Measures a string in the font and size it will be drawn in, then shifts it by a fraction of that
 * size, so a caller can pin an edge, a corner or the centre to a point. The public functions
 * choose font, size and string; one shared helper measures and draws.
 */
#include "ui/panels/panel_text.hpp"

#include <string>

#include "ui/icons.hpp"
#include "ui/text_fit.hpp"
#include "ui/theme.hpp"

namespace brelva::ui {

namespace {

void draw_anchored(ImDrawList* painter, ImFont* font, float draw_size, ImVec2 at, ImVec2 anchor, std::uint32_t colour,
                   std::string_view text) {
  if (text.empty()) return;
  const char* begin = text.data();
  const char* end = begin + text.size();
  const ImVec2 size = font->CalcTextSizeA(draw_size, FLT_MAX, 0.0f, begin, end);
  // A 40 by 12 text at (100, 50) with anchor (0.5, 1) gets its top left at (80, 38).
  painter->AddText(font, draw_size, ImVec2(at.x - size.x * anchor.x, at.y - size.y * anchor.y), colour, begin, end);
}

}  // namespace

void draw_label(ImDrawList* painter, float points, ImVec2 at, ImVec2 anchor, std::uint32_t colour,
                std::string_view text) {
  draw_anchored(painter, interface_font(), text_draw_size(points), at, anchor, colour, interface_text(text));
}

void draw_fitted_label(ImDrawList* painter, float points, ImVec2 at, float width, std::uint32_t colour,
                       std::string_view text) {
  ImFont* font = interface_font();
  const float size = text_draw_size(points);
  draw_anchored(painter, font, size, at, ImVec2(0, 0.5f), colour,
                interface_text(fit_text_end(font, size, text, width).text));
}

void draw_icon(ImDrawList* painter, char32_t code_point, float points, ImVec2 at, ImVec2 anchor, std::uint32_t colour) {
  ImFont* font = icon_font(points);
  // The helper dereferences the font to measure, so a null icon font gives way to the current one.
  if (!font) font = ImGui::GetFont();
  draw_anchored(painter, font, icon_draw_size(points), at, anchor, colour, icon_text(code_point));
}

}  // namespace brelva::ui
