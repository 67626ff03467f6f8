/*
 * Takes a single command from request to handler, and gathers the facts that decide which commands
 * are enabled. A command passes several gates in a fixed order: a busy document may park it, the
 * active tool may answer an undo or redo itself, the tool's pending work is committed, and a
 * rasterize prompt may take its place. A parked, consumed or prompted command ends there, so the
 * final visit is reached only by one that may act now. Handlers work on the shared shell and its
 * state and return nothing.
 */
#include "app/shell/commands.hpp"

#include <fmt/format.h>

#include "app/commands/command_text.hpp"
#include "app/core/overloaded.hpp"
#include "app/documents/document_jobs.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/view_commands.hpp"
#include "app/tools/tool_dispatch.hpp"
#include "kyr_core/log.hpp"

namespace brelva {

namespace {

// View, Tool and the panel commands leave a pending tool edit alone.
bool keeps_tool_pending(const Command& command) {
  // The catch-all answers false, so a command group added later commits the pending edit unless it
  // is listed here.
  return std::visit(Overloaded{
                        [](const ViewCommand&) { return true; },
                        [](const ToolCommand&) { return true; },
                        [](const WindowCommand& window) {
                          using namespace window_command;
                          return holds_one_of<Preferences, KeyboardShortcuts, ToggleToolsPanel, ToggleInspector,
                                              ShowColors, ShowLayers, ShowHistory, About, ToggleFullScreen>(window);
                        },
                        [](const auto&) { return false; },
                    },
                    command.group);
}

}  // namespace

void execute_command(AppShell& shell, Toolkit& toolkit, const Command& command) {
  kyr_core::log_debug("brelva::app", fmt::format("execute {}", command_text(command)));
  AppState& state = shell.state;
  // The document being changed on a worker gets the command once it is back.
  if (const DocumentWindow* window = state.active_window(); window && window->busy && waits_for_busy_document(command)) {
    // The window is noted by its id and the command by value, so the entry holds no pointer to a
    // window that may close before its document is back.
    shell.waiting_commands.emplace_back(window->id, command);
    return;
  }
  // Cleared only past the busy check, so a parked command leaves the current status text standing.
  state.status.reset();

  if (!keeps_tool_pending(command)) {
    const EditCommand* edit = std::get_if<EditCommand>(&command.group);
    const bool undo_or_redo = edit && holds_one_of<edit_command::Undo, edit_command::Redo>(*edit);
    bool handled_by_tool = false;
    if (undo_or_redo && state.active_window()) {
      const bool redo = std::holds_alternative<edit_command::Redo>(*edit);
      // The tool gets the step first, so an unfinished edit can be stepped through before the
      // document's history moves.
      apply_tool_outcome(state, [&](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
        handled_by_tool = tool.undo_local(context, redo);
      });
    }
    // Leaving before the commit keeps the rest of the tool's work pending; going on would commit
    // it and then step the history as well.
    if (handled_by_tool) return;
    state.pressed_button.reset();
    commit_active_tool(state);
  }
  // Asked after the commit, so the prompt is judged on a document that already holds the tool's
  // work.
  if (std::optional<RasterizePrompt> prompt = rasterize_request_for(shell, command)) {
    shell.sheet_request = std::move(*prompt);
    return;
  }

  std::visit(Overloaded{
                 [&](const FileCommand& file) { execute_file(shell, toolkit, file); },
                 [&](const EditCommand& edit) { execute_edit(shell, edit); },
                 [&](const ViewCommand& view) { execute_view_command(state, view); },
                 [&](const ImageCommand& image) { execute_image(shell, image); },
                 [&](const LayerCommand& layer) { execute_layer(shell, layer); },
                 [&](const EffectCommand& effect) { execute_effect(shell, effect); },
                 [&](const WindowCommand& window) { execute_window_command(shell, toolkit, window); },
                 [&](const ToolCommand& tool) { execute_tool_command(state, tool); },
                 [](const auto&) {},
             },
             command.group);
}

CommandState command_state(const AppState& state, std::optional<std::string> last_effect_name) {
  CommandState result;
  result.last_effect_name = std::move(last_effect_name);
  result.shows_opening = state.shown_opening_file() != nullptr;
  const DocumentWindow* window = state.active_window();
  // Without a window the document fields keep their defaults, while the effect name and the
  // opening flag are already filled in.
  if (!window) return result;
  result.has_document = true;
  result.layer_count = window->document.layers.size();
  result.active_layer = window->active_layer;
  result.has_selection = window->has_selection();
  result.can_undo = window->can_undo();
  result.can_redo = window->can_redo();
  result.has_mask = window->has_mask();
  result.is_parametric = window->is_parametric();
  result.has_vector_mask = window->has_vector_mask();
  return result;
}

}  // namespace brelva
