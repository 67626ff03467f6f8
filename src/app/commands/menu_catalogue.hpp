#pragma once
// Every menu of the application with its commands and default shortcuts, the
// actions that have a shortcut but no menu item, and the key table built from
// both with the user's bindings applied.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands/command.hpp"
#include "app/commands/shortcuts.hpp"
#include "kyr_settings/menu_walk.hpp"

namespace brelva {

using MenuEntry = kyr_settings::MenuEntry<Command, KeyChord>;

struct Menu {
  std::string_view title;
  std::vector<MenuEntry> entries;
};

// A second default shortcut of a menu command has no label and is never listed.
struct ExtraAction {
  Command command;
  std::optional<std::string_view> label;
  std::optional<KeyChord> shortcut;
};

using ShortcutPair = std::pair<KeyChord, Command>;

std::vector<Menu> build_menu_commands();
std::vector<ExtraAction> extra_shortcut_actions();
std::vector<ShortcutPair> merge_shortcut_bindings(const kyr_settings::ShortcutMap& bindings);
std::vector<ShortcutPair> collect_shortcut_entries();
// The catalogue with the bindings applied: the UI thread's copy of the user's, or the ones given.
std::vector<Menu> all_shortcut_entries();
std::vector<Menu> all_shortcut_entries(const kyr_settings::ShortcutMap& bindings);
// Sorted by modifier count, most first; equal counts keep extra actions first, then menu order.
std::vector<ShortcutPair> resolved_shortcut_list(const std::vector<Menu>& catalogue);
std::vector<ShortcutPair> resolved_shortcut_list(const std::vector<Menu>& catalogue,
                                                 const kyr_settings::ShortcutMap& bindings);

// The chord a menu item shows: the user's binding when it parses, none when
// removed, else the default.
std::optional<KeyChord> menu_accelerator_for(const Command& command, const std::optional<KeyChord>& fallback);
// Quit's chord as its menu item shows it; none when the user removed it.
std::optional<KeyChord> quit_chord();

}  // namespace brelva
