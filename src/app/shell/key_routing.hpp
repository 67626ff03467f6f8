#pragma once
// Where the frame's keyboard goes once no text field or menu has it: first the
// active tool (arrow nudges, Enter and Escape, and all typing while the Text
// tool edits a text), then the shortcut table, then the single-letter tool
// shortcuts.

#include <vector>

#include "app/core/events.hpp"

namespace brelva {

struct AppShell;
struct AppState;
class Toolkit;

// When the bindings changed: the UI thread's copy of them, the catalogue
// with them applied and the table of offered chords.
void refresh_frame_shortcuts(AppShell& shell);

// The frame's keyboard input, taken from the toolkit and routed as below;
// dropped whole while a text field, a sheet, a menu or any popup has the
// keyboard. The open popup palette keeps only its own toggle key.
void route_keyboard(AppShell& shell, Toolkit& toolkit);

// Hands keys and text to the active tool and removes the events it used.
void route_tool_input(AppState& state, Toolkit& toolkit, std::vector<InputEvent>& events);

// Queues the commands of the key presses and removes the presses it used.
// While the Text tool edits a text it handles its own editing keys, so only
// Ctrl chords other than the editing ones are offered and letters type.
void route_key_presses(AppShell& shell, std::vector<InputEvent>& events);

}  // namespace brelva
