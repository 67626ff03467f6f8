// The Effect group, the rasterize check that runs before pixel commands, and
// its confirmation.

#include <fmt/format.h>

#include "app/commands/command_queue.hpp"
#include "app/core/overloaded.hpp"
#include "app/core/shell_utils.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/effect_flow.hpp"
#include "app/shell/shell.hpp"

namespace brelva {

namespace {

// Decides whether a command must first ask to rasterize something, words that question, acts on a
// yes, and runs effect commands. rasterize_request_for only reads: it picks the layer or mask at
// stake and a verb phrase, and build_prompt turns them into a RasterizePrompt that may carry the
// command along. confirm_rasterize converts what the prompt points at and queues the carried
// command, which then meets the same check. execute_effect sends a command with an effect id to
// apply_effect, and repeats the last effect straight from its stored settings.
bool font_missing(const kyr_doc::Layer& layer) {
  return std::visit(Overloaded{[](const kyr_doc::Layer::Raster&) { return false; },
                               [](const auto& parametric) { return parametric.font_missing; }},
                    layer.content);
}

std::string_view kind_noun(const kyr_doc::Layer& layer) {
  return std::visit(Overloaded{[](const kyr_doc::Layer::Raster&) { return std::string_view("layer"); },
                               [](const kyr_doc::Layer::Text&) { return std::string_view("text layer"); },
                               [](const kyr_doc::Layer::Vector&) { return std::string_view("vector layer"); }},
                    layer.content);
}

// Empty for commands that carry no effect of their own. RepeatLast and Gallery land in the generic
// arm, so callers must handle them apart, and a new alternative would land there too without a
// compile error.
std::optional<kyr_effects::EffectId> effect_of(const EffectCommand& command) {
  return std::visit(Overloaded{[](const effect_command::Adjustment& a) { return std::optional<kyr_effects::EffectId>(a.kind); },
                               [](const effect_command::Effect& e) { return std::optional<kyr_effects::EffectId>(e.kind); },
                               [](const effect_command::Plugin& p) { return std::optional<kyr_effects::EffectId>(p.id); },
                               [](const auto&) { return std::optional<kyr_effects::EffectId>(); }},
                    command);
}

// What a press of the pixel tool would do to the layer, for the question.
std::string_view tool_action(kyr_tools::ToolKind tool) {
  using kyr_tools::ToolKind;
  switch (tool) {
    case ToolKind::Eraser: return "erase its pixels";
    case ToolKind::PaintBucket: return "fill it";
    case ToolKind::Gradient: return "draw a gradient on it";
    case ToolKind::CloneStamp: return "clone onto it";
    case ToolKind::Recolor: return "recolor it";
    case ToolKind::Smudge: return "smudge it";
    case ToolKind::LineCurve:
    case ToolKind::Rectangle:
    case ToolKind::RoundedRectangle:
    case ToolKind::Ellipse:
    case ToolKind::FreeformShape: return "draw on it";
    default: return "paint on it";
  }
}

// What a command on the active layer would do to its pixels, for the prompt's question.
std::optional<std::string> active_layer_action(const AppShell& shell, const Command& command) {
  // Nullopt from here means the command raises no question. Commands not named in these branches,
  // such as other edit or layer commands, fall through to it.
  if (const EditCommand* edit = std::get_if<EditCommand>(&command.group)) {
    if (std::holds_alternative<edit_command::Cut>(*edit)) return "cut its pixels";
    if (std::holds_alternative<edit_command::Paste>(*edit)) return "paste into it";
    if (std::holds_alternative<edit_command::EraseSelection>(*edit)) return "erase the selection";
    if (std::holds_alternative<edit_command::FillSelection>(*edit)) return "fill the selection";
  } else if (const LayerCommand* layer = std::get_if<LayerCommand>(&command.group)) {
    if (std::holds_alternative<layer_command::AskRasterizeToMove>(*layer)) return "move its pixels";
    if (const auto* paint = std::get_if<layer_command::AskRasterizeToPaint>(layer))
      return std::string(tool_action(paint->tool));
    if (std::holds_alternative<layer_command::ApplyMask>(*layer)) return "apply its mask";
  } else if (const EffectCommand* effect = std::get_if<EffectCommand>(&command.group)) {
    if (std::holds_alternative<effect_command::RepeatLast>(*effect)) {
      // With no effect remembered, RepeatLast does nothing in execute_effect either, so there is
      // nothing to ask about.
      if (!shell.effect_memory) return std::nullopt;
      return rasterize_action_apply(shell.effect_memory->last);
    }
    if (const std::optional<kyr_effects::EffectId> id = effect_of(*effect)) return rasterize_action_apply(*id);
  }
  return std::nullopt;
}

// Empty both for commands outside the image group and for Flatten. The caller then goes on to the
// active-layer checks, where an image command matches no branch, so Flatten never raises a
// question.
std::optional<std::string> whole_image_action(const Command& command) {
  const ImageCommand* image = std::get_if<ImageCommand>(&command.group);
  if (!image) return std::nullopt;
  return std::visit(Overloaded{[](const image_command::CropToSelection&) { return std::optional<std::string>("crop the image"); },
                               [](const image_command::Resize&) { return std::optional<std::string>("resize the image"); },
                               [](const image_command::CanvasSize&) {
                                 return std::optional<std::string>("change the canvas size");
                               },
                               [](const image_command::Flip&) { return std::optional<std::string>("flip the image"); },
                               [](const image_command::Rotate&) { return std::optional<std::string>("rotate the image"); },
                               [](const image_command::Flatten&) { return std::optional<std::string>(); }},
                    *image);
}

// `index` must be the position of `layer` in the active document, because confirm_rasterize finds
// the layer again by it alone. `action` has to complete "Rasterize it to ...?": the paint bucket
// on a text layer gives "Rasterize it to fill it?".
RasterizePrompt build_prompt(const Command& command, const kyr_doc::Layer& layer, std::size_t index,
                             const std::string& action, bool mask_part) {
  RasterizePrompt prompt;
  prompt.layer = index;
  // confirm_rasterize reads this back: 1 rasterizes the layer's mask, 0 the layer itself.
  prompt.part = mask_part ? 1 : 0;
  prompt.message =
      mask_part ? fmt::format("The mask of \u201c{}\u201d is a vector mask. Rasterize it to {}? Its shapes will no "
                              "longer be editable; Undo brings them back.",
                              layer.properties.name, action)
                : fmt::format("\u201c{}\u201d is a {}. Rasterize it to {}? Its source will no longer be editable; Undo "
                              "brings it back.",
                              layer.properties.name, kind_noun(layer), action);
  const LayerCommand* layer_command = std::get_if<LayerCommand>(&command.group);
  const bool ask_only =
      layer_command &&
      holds_one_of<layer_command::AskRasterizeToMove, layer_command::AskRasterizeToPaint>(*layer_command);
  prompt.button = ask_only ? "Rasterize" : std::get_if<EffectCommand>(&command.group) ? "Rasterize and Apply" : "Rasterize and Continue";
  // The two ask commands exist only to raise the question, so confirming them rasterizes and
  // queues nothing. Other commands travel with the prompt and run after it.
  if (!ask_only) prompt.follow_up = command;
  return prompt;
}

}  // namespace

std::optional<RasterizePrompt> rasterize_request_for(const AppShell& shell, const Command& command) {
  const DocumentWindow* window = shell.state.active_window();
  if (!window) return std::nullopt;
  const kyr_doc::Document& document = window->document;

  if (const std::optional<std::string> action = whole_image_action(command)) {
    // Only layers with a missing font hold up a whole-image command, and one prompt covers one
    // layer. If layers 1 and 3 lack fonts, the first pass asks about 1; once that is rasterized,
    // the queued command comes back here and asks about 3.
    for (std::size_t i = 0; i < document.layers.size(); ++i)
      if (font_missing(document.layers[i])) return build_prompt(command, document.layers[i], i, *action, false);
    return std::nullopt;
  }
  const std::size_t i = window->active_layer;
  if (i >= document.layers.size()) return std::nullopt;
  if (const LayerCommand* layer = std::get_if<LayerCommand>(&command.group)) {
    // The question concerns the layer below, not the active one: with layer 3 active it is layer 2
    // that must be raster. Layer 0 has nothing below it, so it raises no question.
    if (std::holds_alternative<layer_command::MergeDown>(*layer)) {
      if (i == 0 || document.layers[i - 1].is_raster()) return std::nullopt;
      const RasterizeRequest request = rasterize_request_merge(i - 1);
      return build_prompt(command, document.layers[i - 1], i - 1, request.action, false);
    }
    // A text or vector layer is flipped or rotated without a question as long as its font is
    // present.
    if (holds_one_of<layer_command::Flip, layer_command::RotateZoom>(*layer)) {
      if (!font_missing(document.layers[i])) return std::nullopt;
      return build_prompt(command, document.layers[i], i, rasterize_request_transform(i).action, false);
    }
  }
  const std::optional<std::string> action = active_layer_action(shell, command);
  if (!action) return std::nullopt;
  const kyr_doc::Layer& layer = document.layers[i];
  const LayerCommand* layer_command = std::get_if<LayerCommand>(&command.group);
  // These two concern the layer itself, so they ask about it even while its mask is being edited.
  const bool ignores_mask =
      layer_command && holds_one_of<layer_command::AskRasterizeToMove, layer_command::ApplyMask>(*layer_command);
  // While the mask is edited, the command's pixels go to the mask, so the layer's own kind no
  // longer matters: a raster mask on a text layer raises no question, and a vector mask is asked
  // about instead of the layer.
  if (window->editing_mask && layer.mask && !ignores_mask) {
    if (std::holds_alternative<kyr_doc::LayerMask::Raster>(layer.mask->kind)) return std::nullopt;
    return build_prompt(command, layer, i, *action, true);
  }
  if (layer.is_raster()) return std::nullopt;
  return build_prompt(command, layer, i, *action, false);
}

void confirm_rasterize(AppState& state, const RasterizePrompt& prompt) {
  DocumentWindow* window = state.active_window();
  // The prompt was built earlier, so the window and the index are checked again before use.
  if (window && prompt.layer < window->document.layers.size()) {
    // Taken before rasterizing, which is handed the same history, so that the outcome call has the
    // earlier state to go by.
    const UndoMark before(window->history);
    const std::optional<std::size_t> layer =
        prompt.part == 1 ? window->document.rasterize_mask(window->history, prompt.layer)
                         : window->document.rasterize_layer(window->history, prompt.layer);
    document_operation_outcome(*window, before, layer);
  }
  // The command runs again, and meets the check again, whatever happened here.
  if (prompt.follow_up) queue_command(*prompt.follow_up);
}

void execute_effect(AppShell& shell, const EffectCommand& command) {
  // apply_effect opens a sheet for effects with parameters, and for Curves and Levels; others run
  // at once.
  if (const std::optional<kyr_effects::EffectId> id = effect_of(command)) {
    apply_effect(shell, *id);
    return;
  }
  if (std::holds_alternative<effect_command::RepeatLast>(command)) {
    if (shell.effect_memory) {
      const kyr_effects::EffectId last = shell.effect_memory->last;
      // Repeating skips the sheet. A plugin whose parameters no longer fit the stored values runs
      // with its defaults.
      run_effect_job(shell, last, stored_effect_settings(shell.effect_memory, last));
    }
  } else if (std::holds_alternative<effect_command::Gallery>(command)) {
    shell.sheet_request = PluginGallerySheet{};
  }
}

}  // namespace brelva
