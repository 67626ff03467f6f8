#pragma once
// The tools panel: one button per tool, two to a row, in panel order; a click
// queues the tool's selection. The tool icon table serves the options bar too.

#include "app/state.hpp"
#include "kyr_tools/tool_kind.hpp"

namespace brelva::ui {

// The icon glyph of a tool.
char32_t tool_icon(kyr_tools::ToolKind kind);
// Lays out the 24 buttons into rows of two, 4 points apart both ways.
void tools_panel(const AppState& state);

}  // namespace brelva::ui
