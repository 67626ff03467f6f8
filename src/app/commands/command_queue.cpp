/*
 * Keeps the waiting commands of a thread and answers two questions about a command: whether it
 * runs under a sheet and whether it is enabled. Commands go in one at a time and come out as one
 * batch in the same order. Queueing does not ask command_enabled, so the two are separate steps
 * for the callers. Both questions are settled by visiting the command's group.
 */
#include "app/commands/command_queue.hpp"

#include "app/core/overloaded.hpp"
#include "kyr_doc/limits.hpp"

namespace brelva {

namespace {

// One queue per thread: a command has to be queued on the thread that takes the batch, or that
// thread will not see it.
thread_local std::vector<Command> command_queue;

}  // namespace

// The generic lambda catches the groups not named, so a new group answers false until it gets its
// own case.
bool runs_under_sheet(const Command& command) {
  return std::visit(Overloaded{
                        [](const ViewCommand&) { return true; },
                        [](const WindowCommand& window) {
                          using namespace window_command;
                          return holds_one_of<ToggleToolsPanel, ToggleInspector, ShowColors, ShowLayers,
                                              ShowHistory>(window);
                        },
                        [](const auto&) { return false; },
                    },
                    command.group);
}

void queue_command(Command command) { command_queue.push_back(std::move(command)); }

// Leaves an empty queue behind, so commands queued while the batch runs wait for the next call and
// do not disturb a loop over this one.
std::vector<Command> take_queued_commands() { return std::exchange(command_queue, {}); }

bool commands_queued() { return !command_queue.empty(); }

// There is no catch-all here: a new group does not compile without a rule, while a new command in
// an old group gets that group's last return.
bool command_enabled(const CommandState& s, const Command& command) {
  // Tested first in the rules below, so the other document state counts only when there is a
  // document.
  const bool doc = s.has_document;
  return std::visit(
      Overloaded{
          [&](const FileCommand& file) {
            using namespace file_command;
            if (std::holds_alternative<Close>(file)) return doc || s.shows_opening;
            return holds_one_of<Save, SaveAs>(file) ? doc : true;
          },
          [&](const EditCommand& edit) {
            using namespace edit_command;
            if (std::holds_alternative<Undo>(edit)) return doc && s.can_undo;
            if (std::holds_alternative<Redo>(edit)) return doc && s.can_redo;
            if (std::holds_alternative<Deselect>(edit)) return doc && s.has_selection;
            // With max_layers - 1 layers one more still fits; at max_layers it is off.
            if (std::holds_alternative<PasteIntoNewLayer>(edit)) return doc && s.layer_count < kyr_doc::max_layers;
            return doc;
          },
          [&](const ViewCommand& view) {
            return std::holds_alternative<view_command::ZoomToSelection>(view) ? doc && s.has_selection : doc;
          },
          [&](const ImageCommand& image) {
            if (std::holds_alternative<image_command::CropToSelection>(image)) return doc && s.has_selection;
            if (std::holds_alternative<image_command::Flatten>(image)) return doc && s.layer_count > 1;
            return doc;
          },
          [&](const LayerCommand& layer) {
            using namespace layer_command;
            // Keeps the last layer from being deleted.
            if (std::holds_alternative<Delete>(layer)) return doc && s.layer_count > 1;
            if (holds_one_of<Add, Duplicate, ImportFromFile>(layer)) return doc && s.layer_count < kyr_doc::max_layers;
            if (holds_one_of<MergeDown, MoveDown, SelectBelow>(layer)) return doc && s.active_layer != 0;
            // With 3 layers, active layer 2 gives 2 + 1 < 3, which is false. Adding on the left
            // avoids subtracting from a count of 0.
            if (holds_one_of<MoveUp, SelectAbove>(layer)) return doc && s.active_layer + 1 < s.layer_count;
            if (std::holds_alternative<Rasterize>(layer)) return doc && s.is_parametric;
            if (holds_one_of<AddMask, AddVectorMask>(layer)) return doc && !s.has_mask;
            if (std::holds_alternative<RasterizeMask>(layer)) return doc && s.has_vector_mask;
            if (holds_one_of<DeleteMask, ApplyMask, ToggleMaskEnabled, ToggleMaskLinked, ToggleEditPart, ToggleShowMask,
                          SelectionFromMask>(layer))
              return doc && s.has_mask;
            return doc;
          },
          [&](const EffectCommand& effect) {
            if (std::holds_alternative<effect_command::Gallery>(effect)) return true;
            if (std::holds_alternative<effect_command::RepeatLast>(effect))
              return doc && s.last_effect_name.has_value();
            return doc;
          },
          [](const WindowCommand&) { return true; },
          [](const ToolCommand&) { return true; },
      },
      command.group);
}

}  // namespace brelva
