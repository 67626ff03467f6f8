/*
 * Turns the shell's running save and opening files into entries keyed by tab index, and finds the
 * entry of the tab shown.
 */
#include "app/tab_work.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/shell.hpp"

namespace brelva {

std::vector<TabWork> tab_work(const AppShell& shell, std::chrono::steady_clock::time_point now) {
  const AppState& state = shell.state;
  std::vector<TabWork> work;
  if (const std::optional<SaveJob>& save = shell.save_job; save && now - save->started >= save_quiet_time) {
    // The save holds a window id, so its index is looked up on each call; if the window is gone,
    // no entry is made.
    const auto window = std::ranges::find(state.windows, save->window_id, &DocumentWindow::id);
    if (window != state.windows.end())
      work.push_back({static_cast<std::size_t>(window - state.windows.begin()),
                      fmt::format("Saving {}\u2026", display_name(save->path)), save->progress->fraction()});
  }
  // With three windows, the second opening file is tab 4.
  for (std::size_t i = 0; i < state.opening.size(); ++i)
    work.push_back({state.windows.size() + i, fmt::format("Opening {}\u2026", state.opening[i].name),
                    state.opening[i].progress->fraction()});
  return work;
}

// The result points into `work`, so it must not outlive that vector or a change to it.
const TabWork* shown_tab_work(const std::vector<TabWork>& work, const AppState& state) {
  const std::optional<std::size_t> shown = state.shown_tab();
  if (!shown) return nullptr;
  const auto found = std::ranges::find(work, *shown, &TabWork::tab);
  return found == work.end() ? nullptr : &*found;
}

}  // namespace brelva
