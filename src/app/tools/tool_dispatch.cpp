/*
 * Carries canvas gestures and tool commands to the active tool, and what the tool reports back
 * into the window and the application state. Press, drag, release, commit and transform pass
 * through apply_tool_outcome; hovering lends the tool no context, so it has no outcome to apply.
 * The pressed button ties a gesture together, and tool_document remembers which window the tool
 * was last told of. Switching and applying call each other: an outcome may ask for another tool,
 * and a switch first commits the old one.
 */
#include "app/tools/tool_dispatch.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "app/brushes/brush_library.hpp"
#include "app/core/jobs.hpp"
#include "app/core/overloaded.hpp"
#include "app/tools/canvas_input.hpp"
#include "kyr_doc/layer.hpp"

namespace brelva {

// The stored id lets this run before every operation while document_shown is called only on a
// change. switch_tool stores 0 to have a fresh tool told again, which counts on no window having
// the id 0.
void follow_active_document(AppState& state) {
  const DocumentWindow* window = state.active_window();
  if (!window || !state.tool || window->id == state.tool_document) return;
  state.tool_document = window->id;
  state.tool->document_shown(window->id);
}

bool apply_tool_outcome(AppState& state, ToolOperation operation) {
  DocumentWindow* window = state.active_window();
  if (!window) return false;
  follow_active_document(state);
  // Taken before the operation runs, so that the comparison further down can tell whether the
  // history moved.
  const UndoMark before(window->history);
  const bool mask_flag = window->editing_mask && window->has_mask();
  kyr_tools::ToolContext context(window->document, window->history, window->active_layer, state.env, mask_flag);
  operation(*state.tool, context);

  // Only the dirty rectangle is normalized, and this happens before the change is announced below.
  if (mask_flag && window->edits_raster_mask() && !context.dirty.is_empty())
    if (kyr_core::Surface* mask = window->document.pixel_target(window->active_layer, true))
      kyr_doc::normalize_mask_region(*mask, context.dirty);

  // The first case that holds wins: a full refresh makes the rectangle irrelevant, and only a
  // rectangle on its own counts as a stroke. An operation that merely adds a history record, with
  // an empty rectangle, just raises the revision by one.
  if (context.full_refresh)
    window->mark_changed(ChangeScope::whole());
  else if (!context.dirty.is_empty()) {
    window->mark_layer_dirty(window->active_layer, context.dirty);
    ++window->tiles.strokes;
  }
  else if (UndoMark(window->history) != before)
    ++window->revision;

  // No status keeps the text shown, an empty one clears it, and other text replaces it.
  if (context.status) {
    if (context.status->empty())
      state.status.reset();
    else
      state.status = std::move(*context.status);
  }
  if (context.set_primary) state.env.primary = *context.set_primary;
  if (context.set_secondary) state.env.secondary = *context.set_secondary;
  // While a text is edited the options bar shows, and edits, that text's own
  // style; what it shows stays the setting for the texts made after it.
  if (kyr_tools::FontInfo font = state.env.font; state.tool->edited_font(font) && font != state.env.font) {
    state.env.font = std::move(font);
    request_repaint(state.link);
  }
  // Comes last because switch_tool replaces state.tool, which the font check above still needs.
  if (const auto* kind = std::get_if<kyr_tools::ToolKind>(&context.switch_tool))
    switch_tool(state, *kind);
  else if (std::holds_alternative<kyr_tools::PreviousTool>(context.switch_tool))
    switch_tool(state, state.previous_tool_kind);
  return true;
}

void commit_active_tool(AppState& state) {
  apply_tool_outcome(state, [](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) { tool.commit(context); });
}

// Commits even when the kind is the current one, and then still builds a new tool. Without a
// window nothing is committed, but the tool is replaced all the same.
void switch_tool(AppState& state, kyr_tools::ToolKind kind) {
  state.pressed_button.reset();
  commit_active_tool(state);
  // Selecting the same kind leaves the previous one alone, so that going back does not lead to the
  // tool already in use. Going from kind 3 back to kind 5 leaves 5 current and 3 previous; `kind`
  // must be a copy, since previous_tool_kind is overwritten first.
  if (kind.value != state.tool_kind.value) {
    state.previous_tool_kind = state.tool_kind;
    state.tool_kind = kind;
  }
  state.tool = kyr_tools::create_tool(kind);
  state.tool_document = 0;
  follow_active_document(state);
  state.pressed_button.reset();
}

kyr_core::PointF pointer_image_point(const CanvasPointer& pointer) {
  return view_screen_to_image(pointer.view, pointer.screen);
}

kyr_tools::ToolInput canvas_tool_input(const CanvasPointer& pointer) {
  kyr_tools::ToolInput input = pointer.input;
  input.position = pointer_image_point(pointer);
  // Dividing by the zoom keeps the radius the same size on screen: 6 becomes 3 image pixels at
  // zoom 2 and 12 at zoom 0.5. The zoom must not be zero.
  input.handle_radius = 6.0f / pointer.view.zoom;
  return input;
}

void press_active_tool(AppState& state, const CanvasPointer& pointer, PointerButton button) {
  kyr_tools::ToolInput input = canvas_tool_input(pointer);
  input.secondary = button == PointerButton::Secondary;
  // Without a window the button is not recorded, so this press starts no gesture.
  if (apply_tool_outcome(state, [&](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
        tool.press(context, input);
      }))
    state.pressed_button = button;
}

void drag_active_tool(AppState& state, const CanvasPointer& pointer) {
  if (!state.pressed_button) return;
  kyr_tools::ToolInput input = canvas_tool_input(pointer);
  input.secondary = state.pressed_button == PointerButton::Secondary;
  apply_tool_outcome(state, [&](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) { tool.drag(context, input); });
}

void release_active_tool(AppState& state, const CanvasPointer& pointer) {
  if (!state.pressed_button) return;
  kyr_tools::ToolInput input = canvas_tool_input(pointer);
  input.secondary = state.pressed_button == PointerButton::Secondary;
  // Cleared only after the secondary flag has been read from it, and before the tool runs, so the
  // gesture is over whatever the outcome.
  state.pressed_button.reset();
  apply_tool_outcome(state,
                     [&](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) { tool.release(context, input); });
}

void hover_active_tool(AppState& state, const CanvasPointer& pointer) {
  const DocumentWindow* window = state.active_window();
  if (!window) return;
  follow_active_document(state);
  state.tool->hover(window->document, canvas_tool_input(pointer));
}

std::optional<std::string> paint_block_reason(const DocumentWindow& window) {
  const kyr_doc::Layer* layer = window.active();
  if (!layer) return std::nullopt;
  // While the mask is edited its kind alone decides, so a raster mask on a text layer can be
  // painted although the layer's own content cannot.
  if (layer->mask && window.editing_mask) {
    if (std::holds_alternative<kyr_doc::LayerMask::Raster>(layer->mask->kind)) return std::nullopt;
    return "This is a vector mask: use Layers \u203a Mask \u203a Rasterize Mask to paint on it";
  }
  const auto parametric = [&](bool font_missing, std::string_view kind) -> std::optional<std::string> {
    if (font_missing)
      return fmt::format(
          "\u201c{}\u201d uses a font that isn't installed here: rasterize it, or click it with the Text tool and an "
          "available font",
          layer->properties.name);
    return fmt::format("\u201c{}\u201d is a {}: use Layers \u203a Rasterize Layer to change its pixels",
                       layer->properties.name, kind);
  };
  return std::visit(Overloaded{
                        [](const kyr_doc::Layer::Raster&) -> std::optional<std::string> { return std::nullopt; },
                        [&](const kyr_doc::Layer::Text& text) { return parametric(text.font_missing, "text layer"); },
                        [&](const kyr_doc::Layer::Vector& vector) {
                          return parametric(vector.font_missing, "vector layer");
                        },
                    },
                    layer->content);
}

void execute_tool_command(AppState& state, const ToolCommand& command) {
  kyr_tools::Environment& env = state.env;
  std::visit(
      Overloaded{
          [&](const tool_command::Select& select) { switch_tool(state, select.kind); },
          [&](const tool_command::SwapColors&) { std::swap(env.primary, env.secondary); },
          [&](const tool_command::BrushSmaller&) { env.step_pen_width_down(); },
          [&](const tool_command::BrushLarger&) { env.step_pen_width_up(); },
          [&](const tool_command::TogglePopupPalette&) { state.popup_requested = true; },
          [&](const tool_command::ResetColors&) {
            env.primary = {0, 0, 0, 255};
            env.secondary = {255, 255, 255, 255};
          },
          [&](const tool_command::ToggleAntialiasing&) { env.antialiasing = !env.antialiasing; },
          [&](const tool_command::ToggleAlphaBlending&) { env.alpha_blending = !env.alpha_blending; },
          [&](const tool_command::PickBrush& pick) {
            apply_brush_grid_action(state, BrushGridAction{BrushGridAction::Pick{pick.preset}});
          },
          [&](const tool_command::Transform& transform) {
            if (ask_rasterize_for_tool(state)) return;
            const kyr_tools::TransformCommand op = std::visit(
                Overloaded{
                    [](const TransformOp::SetAngle& angle) -> kyr_tools::TransformCommand {
                      // The cast comes before the division to keep the fraction: 4550 gives 45.5,
                      // where whole-number division would give 45.
                      return kyr_tools::TransformCommand::Rotate{static_cast<float>(angle.hundredths) / 100.0f};
                    },
                    [](const TransformOp::Flip& flip) -> kyr_tools::TransformCommand {
                      return kyr_tools::TransformCommand::Flip{flip.direction};
                    },
                    [](const TransformOp::Quarter& quarter) -> kyr_tools::TransformCommand {
                      return kyr_tools::TransformCommand::Quarter{quarter.clockwise};
                    },
                },
                transform.op.op);
            apply_tool_outcome(state, [&](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
              tool.transform_command(context, op);
            });
          },
      },
      command);
}

}  // namespace brelva
