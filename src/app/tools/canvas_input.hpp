#pragma once
// Pointer and pen input of one canvas frame turned into calls of the active
// tool: pen samples are paired with the toolkit's pointer events, a held
// button drags, ticks and releases, a right click may wait to become the
// popup palette, the pen's eraser end switches to the Eraser, and layers that
// cannot take paint refuse the press and ask to be rasterized. Headless: the canvas gathers a
// `CanvasInput` from the toolkit and hands it here.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/canvas/pen_input.hpp"
#include "app/canvas/view_transform.hpp"
#include "app/core/events.hpp"
#include "app/state.hpp"
#include "kyr_core/geometry.hpp"
#include "kyr_tools/tool.hpp"

namespace brelva {

// The tool's view of a sample, its pressure through the tablet curve (or the
// mouse pressure for a mouse).
kyr_tools::PenState sample_pen_state(const AppState& state, const PenSample& sample);
// The newest sample when it is at most 3 frames old, else a mouse at the mouse pressure.
kyr_tools::PenState effective_pen_state(const AppState& state, double now);

// What the toolkit reported for the canvas in one frame.
struct CanvasInput {
  // The pointer at the frame's end, when the toolkit knows where it is.
  std::optional<kyr_core::PointF> hover;
  // The frame's presses, moves and releases in the order they happened.
  std::vector<PointerEvent> events;
  // The canvas area is under the pointer (and no other widget is); at the
  // frame's first press when it has one.
  bool hovered = false;
  bool space_held = false;
  bool middle_held = false;
  bool shift = false;
  bool command = false;
  bool alt = false;
  // Seconds since the last frame, and now.
  float dt = 0.0f;
  double time = 0.0;
};

// What the frame asks of the canvas afterwards.
struct CanvasRouting {
  // A tool wants ticks while its button is held.
  bool want_frame = false;
  // Open or close the popup palette at this point.
  std::optional<kyr_core::PointF> toggle_popup;
};

// Runs the frame's pointer events through the active tool, each at its own
// point, time and pen sample (only in frames with a hover position).
CanvasRouting route_canvas_input(AppState& state, const CanvasInput& input, const ViewTransform& view);

// When the active tool works on pixels and the active layer (or the mask
// being edited) holds a source instead: queues the question whether to
// rasterize it, and true. Every press and every pixel transform of a tool
// goes through here.
bool ask_rasterize_for_tool(AppState& state);

// The press path every tool press takes: eraser-end switch, paint check,
// recent colour, then the tool's press. False when the press was refused.
bool begin_tool_press(AppState& state, PointerButton button, const kyr_tools::ToolInput& input);

// The brush slot of the tools that show a brush outline: paint, erase,
// clone, recolor, smudge; none for the other tools.
std::optional<std::uint8_t> brush_outline_slot(kyr_tools::ToolKind kind);
// The outline's diameter in image pixels: the pen width, shrunk while a
// button is held by the preset's pressure-driven size dynamics.
float brush_outline_diameter(const AppState& state, double now);

// The cursor the active tool asks for over the canvas.
kyr_tools::CursorHint canvas_cursor_hint(const AppState& state);

}  // namespace brelva
