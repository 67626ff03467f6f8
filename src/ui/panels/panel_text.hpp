#pragma once
// Text and icon glyphs the panels draw straight into a draw list, at a size
// in points like every other text of the interface.

#include <imgui.h>

#include <cstdint>
#include <string_view>

namespace brelva::ui {

// The text's laid-out rectangle placed by `anchor` (0 left or top, 0.5 centre,
// 1 right or bottom) at `at`, in the interface font, emoji included.
void draw_label(ImDrawList* painter, float points, ImVec2 at, ImVec2 anchor, std::uint32_t colour,
                std::string_view text);
// The text's start that fits `width` points, "…" after it when cut, its
// left end at `at.x` and its middle at `at.y`: names read from files may be
// of any length.
void draw_fitted_label(ImDrawList* painter, float points, ImVec2 at, float width, std::uint32_t colour,
                       std::string_view text);
// One glyph of the icon font, placed the same way.
void draw_icon(ImDrawList* painter, char32_t code_point, float points, ImVec2 at, ImVec2 anchor, std::uint32_t colour);

}  // namespace brelva::ui
