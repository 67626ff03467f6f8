#include "app/shell/quit_flow.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/open_flow.hpp"
#include "app/shell/shell.hpp"
#include "app/tools/tool_dispatch.hpp"
#include "kyr_core/log.hpp"

namespace brelva {

namespace {

enum QuitAnswer : std::size_t { ReviewChanges = 0, DiscardChanges = 1 };
enum SaveAnswer : std::size_t { Save = 0, DontSave = 1 };

// A file handed over while the user answered (a later start, a file
// manager) ends the quit: the file opens in the next frame, and what was
// saved or given up so far stays so. Quitting anyway would drop it unseen,
// the later start having already said it was taken.
bool file_handed_over(AppShell& shell) {
  if (!shell.hold_platform_events()) return false;
  kyr_core::log_info("brelva::app", "quit ended: a file was handed over");
  return true;
}

// The work a sheet watches (an effect being applied) stops rather than
// holding the process after its window has closed; so do the files still
// being read, as when their tabs close.
void quit_goes_on(AppShell& shell) {
  if (shell.sheet) shell.sheet->quit_goes_on();
  while (!shell.state.opening.empty()) close_opening(shell, shell.state.opening.back().id);
}

void confirm_quit(AppShell& shell, Toolkit& toolkit) {
  shell.keep_records_at_quit();
  quit_goes_on(shell);
  shell.quit_confirmed = true;
  toolkit.close_window();
  toolkit.request_repaint();
}

}  // namespace

bool confirm_save_changes(AppShell& shell) {
  DocumentWindow* window = shell.state.active_window();
  if (!window || !window->is_dirty()) return true;
  // Without dialogs to ask with, nothing is lost: the window stays.
  if (!shell.dialogs) return false;
  const std::size_t answer =
      shell.dialogs->confirm(AlertLevel::Warning, fmt::format("Save changes to \u201c{}\u201d?", window->name),
                             "Your changes will be lost if you don't save them.", "Save", "Don't Save", "Cancel");
  if (answer == DontSave) return true;
  if (answer != Save) return false;
  return shell.quit_hooks.save_active_window && shell.quit_hooks.save_active_window(shell);
}

namespace {

// What a quit waits for: a save cut short would leave a broken file, and a
// document being changed on a worker can be neither saved nor closed before
// it is back. The notice that says so; none when nothing runs.
std::optional<std::string_view> quit_waits_for(const AppShell& shell) {
  if (shell.quit_hooks.save_running && shell.quit_hooks.save_running(shell))
    return "Brelva quits once the save has finished";
  if (std::ranges::any_of(shell.state.windows, [](const DocumentWindow& window) { return window.busy != nullptr; }))
    return "Brelva quits once the image has finished changing";
  return std::nullopt;
}

}  // namespace

void resume_waiting_quit(AppShell& shell, Toolkit& toolkit) {
  if (!shell.quit_waiting || quit_waits_for(shell)) return;
  shell.quit_waiting = false;
  kyr_core::log_info("brelva::app", "quitting after the work it waited for");
  toolkit.request_close();
}

void run_quit_flow(AppShell& shell, Toolkit& toolkit) {
  AppState& state = shell.state;
  if (const std::optional<std::string_view> notice = quit_waits_for(shell)) {
    toolkit.cancel_close();
    if (std::exchange(shell.quit_waiting, true)) return;
    kyr_core::log_info("brelva::app", fmt::format("quit waits: {}", *notice));
    state.notices.emplace_back(*notice);
    return;
  }
  // Text still being typed enters the history first and so counts as a change.
  state.pressed_button.reset();
  commit_active_tool(state);

  std::vector<std::size_t> dirty;
  for (std::size_t i = 0; i < state.windows.size(); ++i)
    if (state.windows[i].is_dirty()) dirty.push_back(i);
  if (dirty.empty()) {
    shell.keep_records_at_quit();
    return quit_goes_on(shell);
  }

  toolkit.cancel_close();
  assert(shell.dialogs && "no dialogs to ask with");
  if (dirty.size() >= 2) {
    const std::size_t answer = shell.dialogs->confirm(
        AlertLevel::Warning, fmt::format("You have {} images with unsaved changes.", dirty.size()),
        "Do you want to review these changes before quitting? If you don't review them, all your changes will be "
        "lost.",
        "Review Changes\u2026", "Discard Changes", "Cancel");
    if (answer != DiscardChanges && answer != ReviewChanges) return;
    if (file_handed_over(shell)) return;
    if (answer == DiscardChanges) return confirm_quit(shell, toolkit);
  }
  for (auto it = dirty.rbegin(); it != dirty.rend(); ++it) {
    state.select_tab(*it);
    if (!confirm_save_changes(shell) || file_handed_over(shell)) return;
  }
  confirm_quit(shell, toolkit);
}

}  // namespace brelva
