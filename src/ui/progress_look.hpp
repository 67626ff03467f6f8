#pragma once
// The look of work a user waits for, one for every place that shows it: the
// progress sheet's bar with its percentage, and a thin strip of the same
// colours for places too small for a bar.

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

namespace brelva::ui {

// The bar at the cursor, `size` points, with the percentage on it; without a
// fraction a segment sweeps along it (the caller keeps frames coming).
void work_progress_bar(std::optional<float> fraction, ImVec2 size);
// The same bar's colours between min and max, drawn without a layout item.
void work_progress_strip(ImDrawList* painter, ImVec2 min, ImVec2 max, std::optional<float> fraction);
// What the tab's tooltip and the status bar say: the label and its percentage.
std::string work_progress_text(std::string_view label, std::optional<float> fraction);

}  // namespace brelva::ui
