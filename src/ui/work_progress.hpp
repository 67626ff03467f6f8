#pragma once
// How long work a user waits for looks: the bar of the progress sheet, filled
// to the fraction with the percentage on it or, when the work cannot tell how
// far it is, a band that sweeps along it; the thin line a tab with work
// carries along its bottom edge; and the work's text with its percentage.
// Whoever shows work (an opening file, a save, a long change of a document)
// draws it with these.

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

namespace brelva::ui {

// An item of `size` at the cursor, as a widget.
void work_progress_bar(std::optional<float> fraction, ImVec2 size);
// Along the bottom of the box of a tab (min, max: the tab's corners); on the
// selected tab, whose fill is the accent, in the text's colour.
void tab_work_line(ImDrawList* painter, ImVec2 min, ImVec2 max, std::optional<float> fraction, bool selected);
// "Rotating… 40%": the text, and the percentage when the work can tell it.
std::string work_progress_text(std::string_view text, std::optional<float> fraction);

}  // namespace brelva::ui
