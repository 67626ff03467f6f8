#pragma once
// Long work a user waits for on one tab: a file opening into it, a save from
// it, or a change of its document running on a worker. The tab strip draws
// it on the tab and the status bar on the tab shown.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace brelva {

struct AppShell;
struct AppState;
struct OpeningFile;

// A save shows once it has run this long: a quick one finishes unseen, as an
// effect's render does under its progress sheet.
inline constexpr std::chrono::milliseconds save_quiet_time{150};

struct TabWork {
  // Indexes the tabs: the windows', then the opening files'.
  std::size_t tab = 0;
  // "Opening {name}…" (with "(2 files could not be opened so far)" while
  // failures wait for it), "Saving {name}…", or the document's change:
  // "Rotating…", "Undoing Resize Image…".
  std::string text;
  // How far it has got; none when the work cannot tell.
  std::optional<float> fraction;
};

// "Opening {name}…": what an opening tab's work, the canvas and the panels say.
std::string opening_text(const OpeningFile& file);

// The work of every tab that shows some by `now`, in tab order: the opening
// files', a window's change once it has run `busy_look_delay`, and the
// running save once it has run `save_quiet_time`. A window both changing and
// saving shows the change, which is what holds its edits up.
std::vector<TabWork> tab_work(const AppShell& shell, std::chrono::steady_clock::time_point now);
// A long series of files opening: "Opening images: 37 of 10,000" and the
// share opened; none without one. The status bar shows it, with Stop.
std::optional<TabWork> series_work(const AppShell& shell);
// The work of the tab shown, if it has any.
const TabWork* shown_tab_work(const std::vector<TabWork>& work, const AppState& state);
// Seconds until the next frame the tabs' work needs: a quarter of a second
// while work shows, sooner when a window's change or a save is due to show;
// none when no work runs.
std::optional<double> tab_work_frame_wait(const AppShell& shell, std::chrono::steady_clock::time_point now);

}  // namespace brelva
