#pragma once
// Pieces the bars share: a label in a given font and colour, a glyph label of
// the icon font, and an option label.

#include <cstdint>
#include <string_view>

struct ImFont;

namespace brelva::ui {

// A text label; a null font means the current one.
void coloured_label(std::string_view text, std::uint32_t colour, ImFont* font = nullptr, float points = 0.0f);
// One icon glyph as a label at `points` in `colour`.
void glyph_label(char32_t code_point, float points, std::uint32_t colour);
// The width of `text` in `font` at `points` (the current font and size when null or 0).
float text_width(std::string_view text, ImFont* font = nullptr, float points = 0.0f);

}  // namespace brelva::ui
