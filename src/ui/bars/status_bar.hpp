#pragma once
// The status bar: at its right end the active image's zoom, view turn,
// size, pointer pixel and selection size; over the rest the latest tool
// message for five seconds, or the current tool's hint; while the tab shown
// has work (a file opening into it, a save, a change of its document), that
// work's text and bar instead.

#include "app/shell/tab_work.hpp"
#include "app/state.hpp"
#include "app/toolkit.hpp"

namespace brelva::ui {

// Lays out the bar in the current window, whose content region is the row.
// A long series of files opening (`series`) shows in place of the shown
// tab's work, with a Stop button that queues StopOpening.
void status_bar(const AppState& state, Toolkit& toolkit, const TabWork* work = nullptr,
                const TabWork* series = nullptr);

}  // namespace brelva::ui
