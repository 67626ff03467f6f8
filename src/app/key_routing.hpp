#pragma once
// Where the frame's key presses go once no text field has the keyboard: the
// shortcut table first, then the single-letter tool shortcuts.

#include <vector>

#include "app/shortcuts.hpp"

namespace brelva {

struct AppShell;

// When the bindings changed: the UI thread's copy of them, the catalogue
// with them applied and the table of offered chords.
void refresh_frame_shortcuts(AppShell& shell);

// Queues the commands of the presses and removes the presses it used.
// While the Text tool edits a text it handles its own editing keys, so only
// Ctrl chords other than the editing ones are offered and letters type.
void route_key_presses(AppShell& shell, std::vector<KeyChord>& presses);

}  // namespace brelva
