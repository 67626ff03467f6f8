#pragma once
// Long work a user waits for on one tab: a file opening into it or being
// saved from it. The tab strip draws it on the tab and the status bar on the
// tab shown; other long work on a document can be shown the same way.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace brelva {

struct AppShell;
struct AppState;

// A save shows once it has run this long: a quick one finishes unseen, as an
// effect's render does under its progress sheet.
inline constexpr std::chrono::milliseconds save_quiet_time{150};

struct TabWork {
  // Indexes the tabs: the windows', then the opening files'.
  std::size_t tab = 0;
  // "Opening {name}…" or "Saving {name}…".
  std::string text;
  // How far it has got; none when the reader or writer cannot tell.
  std::optional<float> fraction;
};

// The opening files' tabs, and the running save's window once the save has
// run `save_quiet_time` by `now`; in tab order.
std::vector<TabWork> tab_work(const AppShell& shell, std::chrono::steady_clock::time_point now);
// The work of the tab shown, if it has any.
const TabWork* shown_tab_work(const std::vector<TabWork>& work, const AppState& state);

}  // namespace brelva
