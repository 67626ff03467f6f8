#pragma once
// Key chords, their stored text ("Ctrl+Shift+Z") and the chords the frame
// logic turns into commands itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands/command.hpp"
#include "app/core/events.hpp"
#include "kyr_settings/settings.hpp"

namespace brelva {

struct KeyChord {
  KeyModifiers modifiers;
  // The key's name: "A"…"Z", "0"…"9", "Tab", "OpenBracket", "F1"…
  std::string key;
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// "+"-separated modifier names (Cmd and Ctrl both mean Ctrl, Alt, Shift) and
// a key name; none when the text does not parse.
std::optional<KeyChord> parse_shortcut_text(std::string_view text);
// The stored form, "Cmd+Shift+Z": bindings written on any platform stay valid.
std::string format_shortcut_text(const KeyChord& chord);
// What the user sees: "Ctrl+Shift+Z", "Alt+]", "Ctrl++": a punctuation key as its cap shows it.
std::string shortcut_text(const KeyChord& chord);

// The UI thread's copy of the user's bindings; replacing it raises the generation.
kyr_settings::ShortcutMap user_shortcut_map();
void set_user_shortcut_map(kyr_settings::ShortcutMap map);

// The items that sit beside the menu catalogue (Quit, Settings…, About,
// Toggle Full Screen) with their default chords.
std::vector<std::pair<Command, std::optional<KeyChord>>> application_menu_shortcuts();

// The UI thread's shortcut generation: raised whenever the bindings change,
// so cached lookups are made again.
std::uint64_t shortcut_generation();
void raise_shortcut_generation();

// The current shortcut of a command: the user's binding when it parses (none when the user removed it), else the default; cached
// per thread for the current generation.
std::optional<KeyChord> cached_command_shortcut(const kyr_settings::ShortcutMap& bindings, const Command& command);

}  // namespace brelva
