#pragma once
// The frame's layout: the toolbar row, the tool options bar, the status bar,
// the tools panel, the inspector and the canvas between them, the toasts
// over the canvas; and the key chords that become commands.

#include <span>
#include <string>
#include <vector>

#include "app/shortcuts.hpp"
#include "app/toasts.hpp"

namespace brelva {
struct AppShell;
class Toolkit;
}  // namespace brelva

namespace brelva::ui {

// What the layout keeps from frame to frame.
struct FrameMemory {
  // Oldest first.
  std::vector<Toast> toasts;
  // How far each side panel is shown, 0 to 1; below 0 before the first frame.
  float tools_shown = -1.0f;
  float inspector_shown = -1.0f;
  // The user's inspector width.
  float inspector_width = 280.0f;
};

void per_frame_ui(AppShell& shell, FrameMemory& memory, Toolkit& toolkit);
// Queues the commands of the shell's key chords and tool letters among the
// presses, unless a text field has the keyboard or the command cannot run.
void queue_key_chord_commands(AppShell& shell, std::vector<KeyChord> presses);

}  // namespace brelva::ui
