/*
 * Turns the frame's key presses into queued commands. The shortcut table is rebuilt first if the
 * bindings changed, then offered every press, and the plain letters left over select tools.
 * Commands are only queued here, and unused presses stay in the caller's list.
 */
#include "app/key_routing.hpp"

#include <algorithm>

#include "app/command_queue.hpp"
#include "app/shell.hpp"

namespace brelva {

namespace {

bool text_tool_handles(const Command& command) {
  return command.as<edit_command::Undo>() || command.as<edit_command::Redo>() || command.as<edit_command::Cut>() ||
         command.as<edit_command::Copy>() || command.as<edit_command::Paste>() ||
         command.as<edit_command::SelectAll>();
}

bool plain(const KeyModifiers& modifiers) { return !modifiers.ctrl && !modifiers.shift && !modifiers.alt; }

}  // namespace

void refresh_frame_shortcuts(AppShell& shell) {
  AppState& state = shell.state;
  if (!state.shortcuts_changed) return;
  state.shortcuts_changed = false;
  // The map is set before the catalogue is read, so that the catalogue, the chords and the menu
  // items built from it below follow the new bindings.
  set_user_shortcut_map(state.shortcut_bindings);
  shell.shortcut_catalogue = all_shortcut_entries();
  shell.frame_shortcuts = resolved_shortcut_list(shell.shortcut_catalogue);
  shell.menu_items = menu_identifiers(shell.shortcut_catalogue);
  // The items beside the catalogue: Quit in File, Settings… in Edit.
  for (const auto& [command, fallback] : application_menu_shortcuts())
    if (std::optional<KeyChord> chord = menu_accelerator_for(command, fallback))
      shell.frame_shortcuts.emplace_back(std::move(*chord), command);
}

void route_key_presses(AppShell& shell, std::vector<KeyChord>& presses) {
  refresh_frame_shortcuts(shell);
  AppState& state = shell.state;
  const bool busy = state.tool_kind == kyr_tools::ToolKind::Text && state.tool && state.tool->is_busy();
  const CommandState enabled = command_state(state, std::nullopt);
  for (const auto& [chord, command] : shell.frame_shortcuts) {
    if (busy && (!chord.modifiers.ctrl || text_tool_handles(command))) continue;
    // The press is removed even when its command is disabled, so it cannot go on to select a tool.
    // A chord pressed twice in one frame queues its command once.
    if (std::erase(presses, chord) > 0 && command_enabled(enabled, command)) queue_command(command);
  }
  if (busy) return;
  kyr_tools::ToolKind current = state.tool_kind;
  // The tool is tracked locally because state.tool_kind does not change here: a second press of a
  // letter continues from the tool the first one chose.
  std::erase_if(presses, [&](const KeyChord& press) {
    if (!plain(press.modifiers) || press.key.size() != 1) return false;
    const std::optional<kyr_tools::ToolKind> next = kyr_tools::ToolKind::next_for_letter(
        static_cast<char32_t>(static_cast<unsigned char>(press.key[0])), current);
    if (!next) return false;
    current = *next;
    queue_command(tool_command::Select{current});
    return true;
  });
}

}  // namespace brelva
