#pragma once
// The frame's layout: the toolbar row, the tool options bar, the status bar,
// the tools panel, the inspector and the canvas between them, and the toasts
// over the canvas.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/commands/shortcuts.hpp"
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
  // Seconds the last frame spent building the inspector and the canvas (its
  // tiles' uploads included), for the frame-time log.
  double inspector_seconds = 0.0;
  double canvas_seconds = 0.0;
  // A list or menu drew in the last frame (logged as it shows and closes).
  bool list_shown = false;
};

void per_frame_ui(AppShell& shell, FrameMemory& memory, Toolkit& toolkit);

// What the frame's textures show beyond its draw lists: the canvas's window,
// revision and view, and the layer thumbnails made so far. None while the
// canvas still waits for tiles, or while work waits for the next frame (queued
// commands, a sheet or a palette asked for, files to open): such a frame must
// be drawn, and another must follow.
std::optional<std::uint64_t> settled_picture_key(const AppShell& shell);
}  // namespace brelva::ui
