/*
 * Builds the fixed list of editor rows from the menu catalogue, then resolves, checks and edits
 * the user's shortcut bindings against it. The bindings are a map in `AppState` keyed by a
 * command's textual form, with three states: no entry means the built-in chord, an entry without a
 * text means the shortcut was removed, and a text is the user's own chord. A recorded key press is
 * checked for conflicts before it is stored. Every change to the map raises `shortcuts_changed`
 * beside it, and a new kind of edit must do the same.
 */
#include "app/shell/shortcut_editor.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/commands/command_text.hpp"
#include "app/commands/menu_catalogue.hpp"
#include "app/shell/menu_bar.hpp"
#include "app/state.hpp"

namespace brelva {

namespace {

std::vector<ShortcutEditorRow> build_rows() {
  std::vector<kyr_settings::ShortcutEditorRow<Command, KeyChord>> paths;
  for (const Menu& menu : build_menu_commands()) kyr_settings::shortcut_editor_paths(menu.title, "", menu.entries, paths);
  std::vector<ShortcutEditorRow> rows;
  for (auto& path : paths)
    rows.push_back({std::move(path.path), std::move(path.command), std::move(path.group), std::move(path.chord)});
  // An extra action without a label gets no row, so `row_of` finds nothing for it.
  for (ExtraAction& action : extra_shortcut_actions())
    if (action.label) rows.push_back({std::string(*action.label), action.command, "Other", action.shortcut});
  return rows;
}

// The pointer goes into the static row list, which is never changed after it is built, so it stays
// valid.
const ShortcutEditorRow* row_of(const Command& command) {
  const std::vector<ShortcutEditorRow>& rows = shortcut_editor_rows();
  const auto found = std::ranges::find_if(rows, [&](const ShortcutEditorRow& row) { return row.command == command; });
  return found == rows.end() ? nullptr : &*found;
}

// The menu bar's label of a command outside the rows (Quit, Settings…).
std::optional<std::string> bar_label(const std::vector<MenuItem>& items, const Command& command) {
  // Depth first: an item is compared before its own entries, and the first match wins.
  for (const MenuItem& item : items) {
    if (item.command == command) return item.label;
    if (std::optional<std::string> inner = bar_label(item.entries, command)) return inner;
  }
  return std::nullopt;
}

// Folds ASCII letters only; the bytes of other UTF-8 characters pass through unchanged, so
// accented letters match only in the same case.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool has_modifier(const KeyModifiers& modifiers) { return modifiers.ctrl || modifiers.shift || modifiers.alt; }

void set_binding(AppState& state, const Command& command, std::optional<std::string> text) {
  state.shortcut_bindings.insert_or_assign(command_text(command), std::move(text));
  state.shortcuts_changed = true;
}

}  // namespace

const std::vector<ShortcutEditorRow>& shortcut_editor_rows() {
  static const std::vector<ShortcutEditorRow> rows = build_rows();
  return rows;
}

std::optional<KeyChord> current_shortcut(const kyr_settings::ShortcutMap& bindings, const Command& command) {
  const auto bound = bindings.find(command_text(command));
  if (bound != bindings.end()) {
    // A removed shortcut must end the lookup here, or the built-in chord below would come back.
    if (!bound->second) return std::nullopt;
    // A text that does not parse leaves the built-in chord, as the key table does.
    if (std::optional<KeyChord> parsed = parse_shortcut_text(*bound->second)) return parsed;
  }
  // A row settles the answer even when it has no default chord; the application menu is asked only
  // about commands without a row.
  if (const ShortcutEditorRow* row = row_of(command)) return row->default_shortcut;
  for (const auto& [app_command, fallback] : application_menu_shortcuts())
    if (app_command == command) return fallback;
  return std::nullopt;
}

std::optional<std::string> find_shortcut_conflict(const kyr_settings::ShortcutMap& bindings, const KeyChord& chord,
                                                  const Command& recorded) {
  std::vector<ShortcutPair> taken = resolved_shortcut_list(all_shortcut_entries(bindings), bindings);
  // The menu bar's own items beside the catalogue answer to their chords too.
  for (const auto& [command, fallback] : application_menu_shortcuts())
    if (std::optional<KeyChord> current = current_shortcut(bindings, command)) taken.emplace_back(*current, command);
  // Skipping the recorded command lets the user press its present chord again without a conflict.
  for (const auto& [used, command] : taken)
    if (command != recorded && used == chord) return format_shortcut_name(command);
  // Only a bare one-byte key can select a tool, so Shift with a letter passes this test. The cast
  // through `unsigned char` keeps a byte such as 0xE9 from being sign-extended to 0xFFFFFFE9.
  if (!has_modifier(chord.modifiers) && chord.key.size() == 1)
    if (const std::optional<kyr_tools::ToolKind> tool = kyr_tools::ToolKind::next_for_letter(
            static_cast<char32_t>(static_cast<unsigned char>(chord.key[0])), kyr_tools::ToolKind::Paintbrush))
      return fmt::format("the {} tool", kyr_tools::ToolKind::display_name(*tool));
  return std::nullopt;
}

std::string format_shortcut_name(const Command& command) {
  if (const ShortcutEditorRow* row = row_of(command)) return row->label;
  if (std::optional<std::string> label = bar_label(build_menu_bar(build_menu_commands()).menus, command)) return *label;
  return command_text(command);
}

bool capture_shortcut_key(AppState& state, PreferencesSheet& sheet, std::vector<InputEvent>& events) {
  if (!sheet.recording) return false;
  const auto press = std::ranges::find_if(
      events, [](const InputEvent& event) { return event.kind == InputEvent::Kind::Key && event.pressed; });
  // Without a press nothing is removed: releases and text stay in the list for others.
  if (press == events.end()) return false;
  // Copied before the erase below, which invalidates `press`.
  const KeyChord chord{press->modifiers, press->key};
  std::erase_if(events, [](const InputEvent& event) {
    return event.kind == InputEvent::Kind::Key || event.kind == InputEvent::Kind::Text;
  });
  if (chord.key == "Escape" && !has_modifier(chord.modifiers)) {
    sheet.recording.reset();
    return true;
  }
  // Recording stays on after a conflict, so the next press is another try.
  if (std::optional<std::string> user = find_shortcut_conflict(state.shortcut_bindings, chord, *sheet.recording)) {
    sheet.conflict_message = fmt::format("{} is already used by {}.", shortcut_text(chord), *user);
    return true;
  }
  // The binding is stored before `recording` is reset because the command is passed by reference
  // from inside it.
  set_binding(state, *sheet.recording, format_shortcut_text(chord));
  sheet.recording.reset();
  sheet.conflict_message.reset();
  return true;
}

void use_builtin_shortcut(AppState& state, const Command& command) {
  state.shortcut_bindings.erase(command_text(command));
  state.shortcuts_changed = true;
}

void remove_shortcut(AppState& state, const Command& command) { set_binding(state, command, std::nullopt); }

void reset_all_shortcuts(AppState& state, PreferencesSheet& sheet) {
  state.shortcut_bindings.clear();
  state.shortcuts_changed = true;
  sheet.conflict_message.reset();
}

void toggle_recording(PreferencesSheet& sheet, const Command& command) {
  if (sheet.recording == command) sheet.recording.reset();
  else sheet.recording = command;
  sheet.conflict_message.reset();
}

bool row_matches_search(const ShortcutEditorRow& row, std::string_view search) {
  // The label includes the submenu names, so searching for a submenu finds all its items; the
  // group title is not searched.
  return search.empty() || lower(row.label).find(lower(search)) != std::string::npos;
}

}  // namespace brelva
