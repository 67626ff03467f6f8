/*
 * Draws text and icon glyphs in a chosen font, size and colour, and measures text for layout. A
 * label's font and window scale hold only while it is drawn: a scope pushes them and its end pops
 * the font and sets the scale back to 1.
 */
#include "ui/bars/bar_items.hpp"

#include <imgui.h>

#include <string>

#include "ui/icons.hpp"
#include "ui/theme.hpp"

namespace brelva::ui {

namespace {

struct FontScope {
  ImFont* font;
  float scale = 1.0f;
  FontScope(ImFont* f, float points) : font(f) {
    if (font) ImGui::PushFont(font);
    if (points > 0.0f) {
      // Relative to the size in force after the push: 12 points over a 16 point font gives 0.75.
      scale = points / ImGui::GetFontSize();
      ImGui::SetWindowFontScale(scale);
    }
  }
  ~FontScope() {
    if (scale != 1.0f) ImGui::SetWindowFontScale(1.0f);
    if (font) ImGui::PopFont();
  }
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;
};

}  // namespace

void coloured_label(std::string_view text, std::uint32_t colour, ImFont* font, float points) {
  FontScope scope(font, points);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void glyph_label(char32_t code_point, float points, std::uint32_t colour) {
  coloured_label(icon_text(code_point), colour, icon_font(points), points);
}

float text_width(std::string_view text, ImFont* font, float points) {
  ImFont* used = font ? font : ImGui::GetFont();
  const float size = points > 0.0f ? points : ImGui::GetFontSize();
  return used->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

}  // namespace brelva::ui
