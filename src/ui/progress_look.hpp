#pragma once
// The look of a document's change a user waits for where the progress bar
// does not fit: a thin strip of the bar's colours, and its text.

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

namespace brelva::ui {

// The bar's colours (ui/work_progress.hpp) between min and max, drawn
// without a layout item.
void work_progress_strip(ImDrawList* painter, ImVec2 min, ImVec2 max, std::optional<float> fraction);
// What the tab's tooltip and the status bar say: the label and its percentage.
std::string work_progress_text(std::string_view label, std::optional<float> fraction);

}  // namespace brelva::ui
