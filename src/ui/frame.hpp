#pragma once
// The frame's layout: the document tabs, the area of the active image, the
// status strip and the toasts.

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
}  // namespace brelva::ui
