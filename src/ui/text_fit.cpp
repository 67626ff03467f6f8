/*
 * Measures text one character at a time and stops at the first that overruns the width, so the
 * cost follows what can be shown, not the text's length. The single-line drawing goes through that
 * measurement with the current font and size. The tooltip instead shortens by character count
 * before Dear ImGui wraps the result.
 */
#include "ui/text_fit.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "kyr_core/utf8.hpp"

namespace brelva::ui {

namespace {

constexpr std::string_view ellipsis = "\u2026";

// The character at `at` and its length in bytes, decoded as Dear ImGui decodes it to draw.
struct Step {
  unsigned int c = 0;
  std::size_t bytes = 1;
};

// `at` must lie inside the text, as its byte is read unchecked. ASCII skips the decoder; counting
// at least one byte keeps the caller's loop moving.
Step step_at(std::string_view text, std::size_t at) {
  Step step;
  const char* begin = text.data() + at;
  step.c = static_cast<unsigned char>(*begin);
  if (step.c >= 0x80)
    step.bytes = static_cast<std::size_t>(std::max(ImTextCharFromUtf8(&step.c, begin, text.data() + text.size()), 1));
  return step;
}

float advance(const ImFont* font, float scale, unsigned int c) {
  if (c == '\r') return 0.0f;
  return font->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
}

}  // namespace

FittedText fit_text_end(ImFont* font, float size, std::string_view text, float width) {
  // Glyph advances are stored for the font's own size, so they are scaled to the size drawn.
  const float scale = size / font->FontSize;
  const float ellipsis_width =
      font->CalcTextSizeA(size, FLT_MAX, 0.0f, ellipsis.data(), ellipsis.data() + ellipsis.size()).x;
  float used = 0.0f;
  // The end of the longest start that leaves room for the ellipsis.
  std::size_t with_ellipsis = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Step step = step_at(text, at);
    const float next = used + advance(font, scale, step.c);
    if (step.c == '\n' || next > width) {
      // With width 100, an ellipsis of 10 and characters of 20, the sixth overruns and four are
      // kept (80 + 10). Where not even the ellipsis fits, it is returned alone.
      std::string shown(text.substr(0, with_ellipsis));
      shown.append(ellipsis);
      return {std::move(shown), true};
    }
    used = next;
    at += step.bytes;
    if (used + ellipsis_width <= width) with_ellipsis = at;
  }
  return {std::string(text), false};
}

bool fitted_text_line(ImDrawList* painter, ImVec2 at, float width, std::string_view text) {
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const FittedText fitted = fit_text_end(font, size, text, width);
  const std::string& shown = fitted.text;
  painter->AddText(font, size, at, ImGui::GetColorU32(ImGuiCol_Text), shown.data(), shown.data() + shown.size());
  return fitted.cut;
}

void long_text_tooltip(std::string_view text) {
  const std::string shown = kyr_core::utf8_middle_cut(text, kyr_core::shown_text_characters);
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 40.0f);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

}  // namespace brelva::ui
