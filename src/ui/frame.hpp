#pragma once
// The frame's layout: the document tabs, the area of the active image, the
// status strip and the toasts; and the key chords that become commands.

#include <span>
#include <string>
#include <vector>

#include "app/shortcuts.hpp"

namespace brelva {
struct AppShell;
}

namespace brelva::ui {

// Notices shown for a few seconds each, newest last.
struct Toasts {
  struct Toast {
    std::string text;
    bool error = false;
    double until = 0.0;
  };
  std::vector<Toast> shown;
};

void per_frame_ui(AppShell& shell, Toasts& toasts);
// Queues the commands of the shell's key chords and tool letters among the
// presses, unless a text field has the keyboard or the command cannot run.
void queue_key_chord_commands(AppShell& shell, std::vector<KeyChord> presses);

}  // namespace brelva::ui
