#pragma once
// The toolbar row: file and edit buttons on the left, panel and view toggles
// and the zoom field on the right, and between them one tab per open image.
// Every control queues a command; nothing here changes the state.

#include <span>

#include "app/shell/tab_work.hpp"
#include "app/state.hpp"

namespace brelva::ui {

struct ToolbarLimits {
  // Screen x of the left group's right edge and of the right group's left edge.
  float tabs_left_limit = 0.0f;
  float tabs_right_limit = 0.0f;
};

// Lays out both groups in the current window's row.
ToolbarLimits toolbar(const AppState& state, bool has_active_document);
// The tab strip between the limits, centred on the row when there is room,
// else scrolling under the wheel and between its arrows, with the list of all
// tabs a click away, the shown tab brought into view whenever it changes: the
// windows' tabs, then the opening files'. A tab with work carries its line.
void document_tabs(const AppState& state, ToolbarLimits limits, std::span<const TabWork> work = {});
// The zoom drop-down's entries, `shown_percent` marked.
void toolbar_zoom_menu(std::uint32_t shown_percent);

}  // namespace brelva::ui
