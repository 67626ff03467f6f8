#pragma once
// The View and Window groups of commands: zooming, rotating and mirroring
// the active window's view, the grid, rulers and units, the panels, moving
// between tabs and the tab strip's per-tab actions. None of them changes a
// document or its history.

#include <string>

#include "app/commands/command.hpp"

namespace brelva {

struct AppShell;
struct AppState;
struct CanvasView;
class Toolkit;

// Sets the zoom so the image point under the pointer stays under it; only
// the zoom changes when no canvas or pointer position is known.
void zoom_about_pointer(AppState& state, CanvasView& view, float zoom);
// Into (−180, 180]; within 0.01 degrees of a whole turn is 0.
float normalize_rotation(float degrees);
// "{stem} copy": the name without its last extension.
std::string duplicate_name(const std::string& name);

void execute_view_command(AppState& state, const ViewCommand& command);
void execute_window_command(AppShell& shell, Toolkit& toolkit, const WindowCommand& command);

}  // namespace brelva
