#pragma once
// Closing the window ends the program. Every close request passes through the
// quit flow, which makes sure no edit is lost without the user's consent and
// no save is cut short.

#include <functional>

namespace brelva {

struct AppShell;
class Toolkit;

// What the quit flow needs of the save pipeline; the application object
// fills in the real one, tests their own.
struct QuitHooks {
  // True while a save runs in the background; none: never.
  std::function<bool(const AppShell&)> save_running;
  // Saves the active window synchronously, asking for a location when it has
  // none; true only when the file was written and the window is clean.
  // None: a save cannot succeed.
  std::function<bool(AppShell&)> save_active_window;
};

// The unsaved-changes question for the active window: true when it is clean
// or the user chose "Don't Save", or chose "Save" and the save succeeded;
// false for "Cancel" or a failed save.
bool confirm_save_changes(AppShell& shell);

// The flow for this frame's close request: lets it stand when nothing is
// unsaved, puts it off (with a notice) while a save runs or a document is
// being changed on a worker, and otherwise asks the user and closes the
// window itself once every change was saved or given up.
void run_quit_flow(AppShell& shell, Toolkit& toolkit);

// Once per frame, after the finished work is taken: a quit put off by
// `run_quit_flow` is asked for again once nothing it waits for runs, and then
// goes on to the unsaved-changes questions.
void resume_waiting_quit(AppShell& shell, Toolkit& toolkit);

}  // namespace brelva
