#pragma once
// Long lists of rows of one height that draw only the rows in view, so that
// no list puts more into its window's draw list than the view holds.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "kyr_core/function_ref.hpp"

namespace brelva::ui {

// Lays out `count` rows `pitch` points apart from the cursor and calls `row`
// for those that reach into the window's view, and for those in `kept` (an
// item held by the pointer or a field being typed into must be drawn every
// frame to stay alive), each with the cursor at its top. The cursor ends
// below the last row, as if every row had been drawn.
void visible_rows(std::size_t count, float pitch, std::span<const std::size_t> kept,
                  kyr_core::FunctionRef<void(std::size_t)> row);

// The text's lines as the current font wraps them at `width` points, one
// view each; trailing blank lines are left out.
std::vector<std::string_view> wrapped_lines(std::string_view text, float width);

// The text wrapped as ImGui::TextWrapped would, at the current wrap
// position, but drawn a line at a time and only the lines in view: a long
// wrapped text hands every glyph above and below the view to the draw list.
void wrapped_text_in_view(std::string_view text);

}  // namespace brelva::ui
