#pragma once
// Text drawn at a point size by the panels: the interface font (or the
// context's own before the theme's fonts are installed) and the icon font.

#include <imgui.h>

#include <cstdint>
#include <string_view>

namespace brelva::ui {

ImFont* interface_font();
ImFont* glyph_font(float points);
// The text's laid-out rectangle placed by `anchor` (0 left or top, 0.5 centre,
// 1 right or bottom) at `at`.
void draw_text(ImDrawList* painter, ImFont* font, float points, ImVec2 at, ImVec2 anchor, std::uint32_t colour,
               std::string_view text);

}  // namespace brelva::ui
