#pragma once
// The UI thread's queue of commands, which of them run under a sheet, and
// the rule that greys menu items and shortcuts out when their command cannot
// run. What running one does is the shell's (app/shell/commands.hpp).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/command.hpp"

namespace brelva {

// Appends to the calling thread's queue.
void queue_command(Command command);
// Everything queued so far, in order; the queue is left empty, so commands
// queued while these run wait for the next frame.
std::vector<Command> take_queued_commands();
// Commands wait for the next frame.
bool commands_queued();

// While a sheet is open only View commands and the panel toggles run.
bool runs_under_sheet(const Command& command);

// What `command_enabled` needs to know of the active window.
struct CommandState {
  // The remembered last effect's name; none before one was applied.
  std::optional<std::string> last_effect_name;
  std::size_t layer_count = 0;
  std::size_t active_layer = 0;
  bool has_document = false;
  // An opening file's tab is shown in place of a document: Close ends its opening.
  bool shows_opening = false;
  bool has_selection = false;
  bool can_undo = false;
  bool can_redo = false;
  bool has_mask = false;
  bool is_parametric = false;
  bool has_vector_mask = false;
  friend bool operator==(const CommandState&, const CommandState&) = default;
};

bool command_enabled(const CommandState& state, const Command& command);

}  // namespace brelva
