/*
 * Draws long lists and wrapped texts by submitting just the rows that reach into the window's clip
 * rectangle, while the cursor still advances by the height of all of them. wrapped_text_in_view
 * splits its text with wrapped_lines and hands the lines to visible_rows as rows of one text
 * line's height.
 */
#include "ui/visible_rows.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace brelva::ui {

void visible_rows(std::size_t count, float pitch, std::span<const std::size_t> kept,
                  kyr_core::FunctionRef<void(std::size_t)> row) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  if (count == 0 || pitch <= 0.0f) return;
  const ImRect view = ImGui::GetCurrentWindow()->ClipRect;
  // Clamps while still a float, since converting a negative or too large value to an index is
  // undefined. With start.y 100, pitch 20 and a view from 150 to 230, first is 2 and end is 6 + 1,
  // so rows 2 to 6 are drawn.
  const auto index_at = [&](float y) {
    const float rows = std::floor((y - start.y) / pitch);
    return static_cast<std::size_t>(std::clamp(rows, 0.0f, static_cast<float>(count)));
  };
  const std::size_t first = index_at(view.Min.y);
  const std::size_t end = std::min(index_at(view.Max.y) + 1, count);
  std::vector<std::size_t> drawn;
  for (std::size_t i = first; i < end; ++i) drawn.push_back(i);
  // Kept rows past the end of the list are dropped, so a stale index never reaches `row`.
  for (std::size_t i : kept)
    if (i < count && (i < first || i >= end)) drawn.push_back(i);
  // `kept` may be unordered or repeat an index; each row must be submitted once, in order from the
  // top.
  std::ranges::sort(drawn);
  drawn.erase(std::ranges::unique(drawn).begin(), drawn.end());
  for (std::size_t i : drawn) {
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + static_cast<float>(i) * pitch));
    row(i);
  }
  // The room of every row, so the scroll range and what follows are as if all were drawn.
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // Dummy adds the item spacing after itself, hence the subtraction: 10 rows of 20 with spacing 4
  // put the cursor at 196, and Dummy moves it on to 200.
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + static_cast<float>(count) * pitch - spacing));
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

// The views point into `text`, so its bytes must outlive the result.
std::vector<std::string_view> wrapped_lines(std::string_view text, float width) {
  ImFont* font = ImGui::GetFont();
  const float scale = ImGui::GetFontSize() / font->FontSize;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::vector<std::string_view> lines;
  const char* s = text.data();
  const char* const end = text.data() + text.size();
  while (s < end) {
    const char* newline = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(end - s)));
    const char* const line_end = newline ? newline : end;
    // An empty line gets an empty view, so it keeps its row in the layout.
    if (s == line_end) lines.emplace_back(s, 0);
    while (s < line_end) {
      const char* wrap = font->CalcWordWrapPositionA(scale, s, line_end, width);
      // Too narrow for even one character: it takes a line of its own, whole.
      if (wrap <= s) {
        unsigned int c = 0;
        wrap = s + std::max(ImTextCharFromUtf8(&c, s, line_end), 1);
      }
      lines.emplace_back(s, static_cast<std::size_t>(wrap - s));
      // Blanks at the wrap point are skipped, so the next line does not begin with them.
      s = wrap;
      while (s < line_end && (*s == ' ' || *s == '\t')) ++s;
    }
    if (!newline) break;
    s = newline + 1;
  }
  return lines;
}

void wrapped_text_in_view(std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float width = std::max(ImGui::CalcWrapWidthForPos(window->DC.CursorPos, window->DC.TextWrapPos), 1.0f);
  const std::vector<std::string_view> lines = wrapped_lines(text, width);
  // Without vertical spacing the rows lie exactly one text line apart, the pitch given to
  // visible_rows.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  visible_rows(lines.size(), ImGui::GetTextLineHeight(), {},
               [&](std::size_t i) { ImGui::TextUnformatted(lines[i].data(), lines[i].data() + lines[i].size()); });
  ImGui::PopStyleVar();
  // The item spacing below the text, as below one drawn whole.
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

}  // namespace brelva::ui
