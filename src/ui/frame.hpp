#pragma once
// The frame's layout: the document tabs, the area of the active image, the
// status strip and the toasts; and the key chords that become commands.

#include <string>
#include <vector>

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
// Queues the commands of the default key chords pressed this frame.
void queue_key_chord_commands(const AppShell& shell);

}  // namespace brelva::ui
