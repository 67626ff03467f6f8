#pragma once
// The model behind the Shortcuts tab of the preferences: every command that
// can carry a shortcut with its menu path, the search for what already uses a
// chord, and the edits of the user's bindings (record, remove, use the
// built-in one, reset all). Each edit raises `AppState::shortcuts_changed`, so
// the next frame's logic rebuilds the key table and the menu accelerators.

#include <optional>
#include <string>
#include <vector>

#include "app/commands/command.hpp"
#include "app/commands/shortcuts.hpp"
#include "app/core/events.hpp"
#include "app/sheets/sheets.hpp"

namespace brelva {

struct AppState;

struct ShortcutEditorRow {
  // The item's label after the submenus that hold it, each followed by " › ".
  std::string label;
  Command command;
  // The top-level menu's title, or "Other" for the actions without a menu item.
  std::string group;
  std::optional<KeyChord> default_shortcut;
};

// The menus' command items in bar order, each command once, then the actions
// without a menu item.
const std::vector<ShortcutEditorRow>& shortcut_editor_rows();

// What the command's shortcut is with these bindings: the bound chord, none
// when the binding removed it, else the built-in one.
std::optional<KeyChord> current_shortcut(const kyr_settings::ShortcutMap& bindings, const Command& command);

// The name of whatever already answers to the chord with these bindings
// (another command, or the tool a plain letter selects); none when it is
// free. The recorded command itself does not count.
std::optional<std::string> find_shortcut_conflict(const kyr_settings::ShortcutMap& bindings, const KeyChord& chord,
                                                  const Command& recorded);
// A command's name in messages: its row's label, its menu bar label, or its textual form.
std::string format_shortcut_name(const Command& command);

// The frame's key input while a command is recorded: the first press decides
// and every key and text event is taken away. Escape alone stops recording;
// a free chord becomes the command's binding; a chord in use is refused with
// a message and recording goes on. True when a press was taken.
bool capture_shortcut_key(AppState& state, PreferencesSheet& sheet, std::vector<InputEvent>& events);

// The row buttons and the header's Reset All.
void use_builtin_shortcut(AppState& state, const Command& command);
void remove_shortcut(AppState& state, const Command& command);
void reset_all_shortcuts(AppState& state, PreferencesSheet& sheet);
// A click on a row's shortcut button: starts recording it, or stops when it
// was the one being recorded.
void toggle_recording(PreferencesSheet& sheet, const Command& command);

// The rows whose label holds the search text, in any letter case.
bool row_matches_search(const ShortcutEditorRow& row, std::string_view search);

}  // namespace brelva
