#include "ui/panels/panel_text.hpp"

#include "ui/theme.hpp"

namespace brelva::ui {

ImFont* interface_font() {
  ImFont* font = text_font(TextStyle::Body);
  return font ? font : ImGui::GetFont();
}

ImFont* glyph_font(float points) {
  ImFont* font = icon_font(points);
  return font ? font : ImGui::GetFont();
}

void draw_text(ImDrawList* painter, ImFont* font, float points, ImVec2 at, ImVec2 anchor, std::uint32_t colour,
               std::string_view text) {
  if (text.empty()) return;
  const char* begin = text.data();
  const char* end = begin + text.size();
  const ImVec2 size = font->CalcTextSizeA(points, FLT_MAX, 0.0f, begin, end);
  painter->AddText(font, points, ImVec2(at.x - size.x * anchor.x, at.y - size.y * anchor.y), colour, begin, end);
}

}  // namespace brelva::ui
