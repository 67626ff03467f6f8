#pragma once
// Walkers over the menu model: writing the user's shortcut bindings into its
// items, collecting the items that have a shortcut, and listing every command
// with its menu path for the shortcut editor. The model is the shell's; it is
// given here by its command and key-chord types, so these walkers stay free of
// the interface.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kyr_io/format.hpp"

namespace kyr_settings {

template <typename Command, typename Chord>
struct MenuEntry {
  enum class Kind { Item, Plain, Separator, Submenu };
  Kind kind = Kind::Plain;
  std::string label;               // an item's label, a submenu's title
  std::optional<Chord> chord;      // Item only
  Command command{};               // Item only
  std::vector<MenuEntry> entries;  // Submenu only
};

// A command's name ("File(Open)") to its binding: a key text, or none when the user removed the shortcut.
using ShortcutBindings = std::map<std::string, std::optional<std::string>, std::less<>>;

// `name_of(command)` gives the command's textual form; `parse(text)` the chord a
// key text describes, or none when it does not parse.
template <typename Command, typename Chord, typename NameOf, typename Parse>
void apply_shortcut_bindings(std::vector<MenuEntry<Command, Chord>>& entries, const ShortcutBindings& bindings,
                             NameOf&& name_of, Parse&& parse) {
  if (bindings.empty()) return;
  using Entry = MenuEntry<Command, Chord>;
  for (Entry& entry : entries) {
    if (entry.kind == Entry::Kind::Submenu) {
      apply_shortcut_bindings(entry.entries, bindings, name_of, parse);
    } else if (entry.kind == Entry::Kind::Item) {
      const auto found = bindings.find(std::string_view(name_of(entry.command)));
      if (found == bindings.end()) continue;
      // A text that is no valid chord leaves no shortcut, not the default.
      entry.chord = found->second ? std::optional<Chord>(parse(*found->second)) : std::nullopt;
    }
  }
}

template <typename Command, typename Chord>
void collect_menu_commands(const std::vector<MenuEntry<Command, Chord>>& entries,
                           std::vector<std::pair<Chord, Command>>& out) {
  using Entry = MenuEntry<Command, Chord>;
  for (const Entry& entry : entries) {
    if (entry.kind == Entry::Kind::Submenu) {
      collect_menu_commands(entry.entries, out);
    } else if (entry.kind == Entry::Kind::Item && entry.chord) {
      out.emplace_back(*entry.chord, entry.command);
    }
  }
}

template <typename Command, typename Chord>
struct ShortcutEditorRow {
  std::string path;
  Command command;
  std::string group;
  std::optional<Chord> chord;
};

// Called once per top-level menu in menu-bar order with its title as `group`
// and an empty prefix. A command keeps the row of the first place it occurs.
template <typename Command, typename Chord>
void shortcut_editor_paths(std::string_view group, std::string_view prefix,
                           const std::vector<MenuEntry<Command, Chord>>& entries,
                           std::vector<ShortcutEditorRow<Command, Chord>>& rows) {
  using Entry = MenuEntry<Command, Chord>;
  for (const Entry& entry : entries) {
    if (entry.kind == Entry::Kind::Submenu) {
      const std::string deeper = std::string(prefix) + entry.label + " \u203a ";
      shortcut_editor_paths(group, deeper, entry.entries, rows);
    } else if (entry.kind == Entry::Kind::Item) {
      bool listed = false;
      for (const auto& row : rows) {
        if (row.command == entry.command) {
          listed = true;
          break;
        }
      }
      if (!listed) rows.push_back({std::string(prefix) + entry.label, entry.command, std::string(group), entry.chord});
    }
  }
}

// The extensions of the formats in the given order, each format's in the table's order.
std::vector<std::string_view> extensions_of_formats(std::span<const kyr_io::ImageFormat> formats);

}  // namespace kyr_settings
