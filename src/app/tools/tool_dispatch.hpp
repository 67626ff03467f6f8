#pragma once
// The active tool edits the active window's document through calls that all
// follow one protocol: lend the tool a context for the active window, call
// one operation, then turn what it reported (dirty rectangle, full refresh,
// new history record, status text, tool switch) into window and state changes.

#include <optional>
#include <string>

#include "app/canvas/view_transform.hpp"
#include "app/commands/command.hpp"
#include "app/state.hpp"
#include "kyr_core/function_ref.hpp"
#include "kyr_core/geometry.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/tool.hpp"

namespace brelva {

// Calls the operation on the active tool with a context for the active
// window and applies its outcome. False, without calling, when no window is active.
using ToolOperation = kyr_core::FunctionRef<void(kyr_tools::Tool& tool, kyr_tools::ToolContext& context)>;
bool apply_tool_outcome(AppState& state, ToolOperation operation);

// The tool finishes its pending work into the history; nothing without a window.
void commit_active_tool(AppState& state);
// Tells the tool when the active window is another than the one it last
// worked on, so that what belongs to one image does not show on the next.
void follow_active_document(AppState& state);
// Commits the current tool and puts a fresh tool of the kind in its place;
// the kind left becomes the previous one.
void switch_tool(AppState& state, kyr_tools::ToolKind kind);

// How the canvas maps screen points to image pixels, and where the pointer is.
struct CanvasPointer {
  ViewTransform view;
  kyr_core::PointF screen;
  // Pen state and modifier keys; the position and handle radius are filled in.
  kyr_tools::ToolInput input;
};
// The image point under the pointer.
kyr_core::PointF pointer_image_point(const CanvasPointer& pointer);
// The input record at the pointer's image point.
kyr_tools::ToolInput canvas_tool_input(const CanvasPointer& pointer);

// Pointer gestures from the canvas. A press remembers its button; drag and
// release are delivered only while a press is in progress.
void press_active_tool(AppState& state, const CanvasPointer& pointer, PointerButton button);
void drag_active_tool(AppState& state, const CanvasPointer& pointer);
void release_active_tool(AppState& state, const CanvasPointer& pointer);
void hover_active_tool(AppState& state, const CanvasPointer& pointer);

// Why a painting tool, an effect or a pixel edit cannot work on the active
// layer; none when it can.
std::optional<std::string> paint_block_reason(const DocumentWindow& window);

// The Tool group of commands.
void execute_tool_command(AppState& state, const ToolCommand& command);

}  // namespace brelva
