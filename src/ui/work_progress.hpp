#pragma once
// How long work a user waits for looks: the bar of the progress sheet, filled
// to the fraction with the percentage on it or, when the work cannot tell how
// far it is, a band that sweeps along it; and the thin line a tab with work
// carries along its bottom edge. Whoever shows work (an opening file, a save,
// a long operation on a document) draws it with these.

#include <imgui.h>

#include <optional>

namespace brelva::ui {

// An item of `size` at the cursor, as a widget.
void work_progress_bar(std::optional<float> fraction, ImVec2 size);
// Along the bottom of the box of a tab (min, max: the tab's corners); on the
// selected tab, whose fill is the accent, in the text's colour.
void tab_work_line(ImDrawList* painter, ImVec2 min, ImVec2 max, std::optional<float> fraction, bool selected);

}  // namespace brelva::ui
