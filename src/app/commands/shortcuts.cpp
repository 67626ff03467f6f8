/*
 * Converts chords to and from text, and keeps the calling thread's copy of the user's bindings
 * together with a cache of the chord each command currently has. Replacing the map raises a
 * generation number, and the next cached lookup rebuilds its entries when that number no longer
 * matches the one they were built for. The map, the number and the cache are all thread-local, so
 * they need no lock, but a map set on one thread is not seen on another.
 */
#include "app/commands/shortcuts.hpp"

#include <algorithm>
#include <array>

#include "app/commands/command_text.hpp"
#include "app/commands/menu_catalogue.hpp"

namespace brelva {

namespace {

thread_local std::uint64_t generation = 0;

// The generation starts at 0, so built_for is optional: while it is empty it equals no generation,
// and the first lookup builds the entries.
struct ShortcutCache {
  std::optional<std::uint64_t> built_for;
  std::vector<std::pair<Command, std::optional<KeyChord>>> entries;
};
thread_local ShortcutCache cache;

// Offers no Alt; the full-screen chord below needs it and is written out in full.
KeyChord chord(std::string key, bool ctrl = false, bool shift = false) {
  return KeyChord{KeyModifiers{ctrl, shift, false}, std::move(key)};
}

thread_local kyr_settings::ShortcutMap user_map;

constexpr std::array<std::string_view, 36> named_keys = {
    "Down",      "Left",         "Right",           "Up",        "Escape",           "Tab",
    "Backspace", "Enter",        "Space",           "Insert",    "Delete",           "Home",
    "End",       "PageUp",       "PageDown",        "Copy",      "Cut",              "Paste",
    "Colon",     "Comma",        "Backslash",       "Slash",     "Pipe",             "Questionmark",
    "Exclamationmark", "OpenBracket", "CloseBracket", "OpenCurlyBracket", "CloseCurlyBracket", "Backtick",
    "Minus",     "Period",       "Plus",            "Equals",    "Semicolon",        "Quote"};
constexpr std::array<std::string_view, 9> trailing_keys = {
    "BrowserBack", "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight",
    "AltLeft",     "AltRight",  "SuperLeft",  "SuperRight"};

// The key's canonical name, or none when the text names no key.
std::optional<std::string> key_of(std::string_view text) {
  // Letters become capitals, so q and Q name the same key, but longer names must match exactly:
  // Escape is a key, escape is not.
  if (text.size() == 1) {
    const char c = text[0];
    if (c >= '0' && c <= '9') return std::string(text);
    if (c >= 'A' && c <= 'Z') return std::string(text);
    if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
    if (c == '+') return "Plus";
  }
  if (std::ranges::find(named_keys, text) != named_keys.end() ||
      std::ranges::find(trailing_keys, text) != trailing_keys.end() || text == "IntlBackslash")
    return std::string(text);
  // Accepts F1 to F35. The test for a leading zero turns F05 away, and the length limit leaves at
  // most two digits, so the conversion cannot overflow; F36 fails the range check after it.
  if (text.size() >= 2 && text[0] == 'F' && text[1] != '0' &&
      std::ranges::all_of(text.substr(1), [](char c) { return c >= '0' && c <= '9'; }) && text.size() <= 3) {
    const int n = std::stoi(std::string(text.substr(1)));
    if (n >= 1 && n <= 35) return std::string(text);
  }
  return std::nullopt;
}

// What the key's cap shows, for the names the stored form spells out.
std::string_view key_cap(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> caps{{
      {"Colon", ":"},
      {"Comma", ","},
      {"Backslash", "\\"},
      {"Slash", "/"},
      {"Pipe", "|"},
      {"Questionmark", "?"},
      {"Exclamationmark", "!"},
      {"OpenBracket", "["},
      {"CloseBracket", "]"},
      {"OpenCurlyBracket", "{"},
      {"CloseCurlyBracket", "}"},
      {"Backtick", "`"},
      {"Minus", "-"},
      {"Period", "."},
      {"Plus", "+"},
      {"Equals", "="},
      {"Semicolon", ";"},
      {"Quote", "'"},
      {"PageUp", "Page Up"},
      {"PageDown", "Page Down"},
      {"IntlBackslash", "\\"},
  }};
  // A key without an entry is shown under its own name. Backslash and IntlBackslash have the same
  // cap, so the shown text cannot be turned back into a key.
  const auto found = std::ranges::find(caps, key, &std::pair<std::string_view, std::string_view>::first);
  return found == caps.end() ? key : found->second;
}

// The modifiers come out in the fixed order Ctrl, Alt, Shift, so equal chords give equal texts
// however they were typed.
std::string joined(const KeyChord& chord, std::string_view command_name, bool as_shown) {
  std::string text;
  if (chord.modifiers.ctrl) (text += command_name) += '+';
  if (chord.modifiers.alt) text += "Alt+";
  if (chord.modifiers.shift) text += "Shift+";
  return text += as_shown ? key_cap(chord.key) : std::string_view(chord.key);
}

}  // namespace

std::optional<KeyChord> parse_shortcut_text(std::string_view text) {
  std::vector<std::string_view> parts;
  // Adds at least one part even for an empty text, which then fails as an unknown key.
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // "Cmd++": the key is the plus sign itself.
  if (text.size() >= 2 && text.ends_with("++")) {
    // "Cmd++" was split into Cmd and two empty parts; the two are replaced by a single plus sign,
    // which key_of turns into Plus.
    parts.resize(parts.size() >= 2 ? parts.size() - 2 : 0);
    parts.push_back("+");
  }
  if (parts.empty()) return std::nullopt;
  std::optional<std::string> key = key_of(parts.back());
  if (!key) return std::nullopt;
  KeyChord result{{}, std::move(*key)};
  parts.pop_back();
  // Modifiers may come in any order and may repeat, but one unknown word rejects the whole text
  // instead of being skipped.
  for (std::string_view modifier : parts) {
    // Ctrl is the command modifier on this platform, so both names mean it.
    if (modifier == "Cmd" || modifier == "Ctrl")
      result.modifiers.ctrl = true;
    else if (modifier == "Alt")
      result.modifiers.alt = true;
    else if (modifier == "Shift")
      result.modifiers.shift = true;
    else
      return std::nullopt;
  }
  return result;
}

// Writes the stored form, with key names that parse_shortcut_text reads back: Ctrl+Shift+/ becomes
// Cmd+Shift+Slash.
std::string format_shortcut_text(const KeyChord& chord) { return joined(chord, "Cmd", false); }

std::string shortcut_text(const KeyChord& chord) { return joined(chord, "Ctrl", true); }

std::vector<std::pair<Command, std::optional<KeyChord>>> application_menu_shortcuts() {
  // Ctrl is the command modifier here, so the chord that would need both gets Ctrl+Alt.
  return {{file_command::Quit{}, chord("Q", true)},
          {window_command::Preferences{}, chord("Comma", true)},
          {window_command::About{}, std::nullopt},
          {window_command::ToggleFullScreen{}, KeyChord{KeyModifiers{true, false, true}, "F"}}};
}

kyr_settings::ShortcutMap user_shortcut_map() { return user_map; }
// The number has to be raised with every change of the map; otherwise cached_command_shortcut
// would go on answering from the old bindings.
void set_user_shortcut_map(kyr_settings::ShortcutMap map) {
  user_map = std::move(map);
  raise_shortcut_generation();
}

std::uint64_t shortcut_generation() { return generation; }
void raise_shortcut_generation() { ++generation; }

// The bindings are read only during a rebuild. A caller that passes a different map must raise the
// generation first, or it gets the answers of the earlier one.
std::optional<KeyChord> cached_command_shortcut(const kyr_settings::ShortcutMap& bindings, const Command& command) {
  if (cache.built_for != generation) {
    cache.entries.clear();
    // An empty map yields the untouched defaults, to which the loop below applies the bindings.
    // Extra actions go in before the menus, and the lookup at the end stops at the first entry of
    // a command.
    std::vector<std::pair<KeyChord, Command>> defaults = merge_shortcut_bindings({});
    for (const Menu& menu : build_menu_commands()) kyr_settings::collect_menu_commands(menu.entries, defaults);
    for (const auto& [command, fallback] : application_menu_shortcuts())
      if (fallback) defaults.emplace_back(*fallback, command);
    for (auto& [default_chord, entry] : defaults) {
      // Starts from the default, so a stored text that does not parse leaves it in place, as
      // menu_accelerator_for does; an entry without text clears it.
      std::optional<KeyChord> current = default_chord;
      {
        const auto bound = bindings.find(command_text(entry));
        if (bound != bindings.end()) {
          if (!bound->second)
            current.reset();
          else if (std::optional<KeyChord> parsed = parse_shortcut_text(*bound->second))
            current = std::move(parsed);
        }
      }
      // The command is moved away here, so its text must be taken before this point.
      cache.entries.emplace_back(std::move(entry), std::move(current));
    }
    // Set last, so that a rebuild cut short by an exception is done again at the next call.
    cache.built_for = generation;
  }
  const auto found = std::ranges::find_if(cache.entries, [&](const auto& entry) { return entry.first == command; });
  // A command without an entry and one whose shortcut was removed both answer none.
  return found == cache.entries.end() ? std::nullopt : found->second;
}

}  // namespace brelva
