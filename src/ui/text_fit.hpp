#pragma once
// Texts fitted to a width: each step looks at no more of the text than the
// width can show, so a path or a name of megabytes (a stored record, a file
// handed over by another program) costs a frame what a short one does.

#include <string>
#include <string_view>

struct ImDrawList;
struct ImFont;
struct ImVec2;

namespace brelva::ui {

struct FittedText {
  std::string text;
  bool cut = false;
};

// The text when it fits `width` points on one line at the font's `size`;
// otherwise as much of its start as fits with "…" after it. A line break
// ends the line there, as a cut.
FittedText fit_text_end(ImFont* font, float size, std::string_view text, float width);

// Draws the text in the current font and text colour at `at`, fitted to
// `width` as fit_text_end does; whether it was cut.
bool fitted_text_line(ImDrawList* painter, ImVec2 at, float width, std::string_view text);

// A tooltip of a text that may be long: wrapped, and cut in the middle past
// kyr_core::shown_text_characters.
void long_text_tooltip(std::string_view text);

}  // namespace brelva::ui
