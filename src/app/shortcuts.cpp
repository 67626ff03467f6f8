/*
 * Converts key chords to and from text and finds the chord for a command, letting stored bindings
 * override the defaults for file commands. The merged table is cached per thread and rebuilt when
 * the generation counter differs from the one it was built for. Bindings themselves are not
 * compared, so after changing them the same thread must call raise_shortcut_generation before the
 * next lookup.
 */
#include "app/shortcuts.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/overloaded.hpp"

namespace brelva {

namespace {

thread_local std::uint64_t generation = 0;

struct ShortcutCache {
  // Empty until the first build, so a lookup at generation 0 still builds the table.
  std::optional<std::uint64_t> built_for;
  // A command paired with no chord is one whose shortcut was removed.
  std::vector<std::pair<Command, std::optional<KeyChord>>> entries;
};
thread_local ShortcutCache cache;

KeyChord chord(std::string key, bool ctrl = false, bool shift = false) {
  return KeyChord{KeyModifiers{ctrl, shift, false}, std::move(key)};
}

}  // namespace

std::optional<KeyChord> parse_shortcut_text(std::string_view text) {
  KeyChord result;
  while (true) {
    // Searching from position 1 lets "+" itself be the key: "Ctrl++" yields the modifier "Ctrl"
    // and then the key "+".
    const std::size_t plus = text.find('+', 1);
    if (plus == std::string_view::npos) break;
    const std::string_view modifier = text.substr(0, plus);
    // Both spellings set the same flag, so "Cmd+S" is written back as "Ctrl+S".
    if (modifier == "Cmd" || modifier == "Ctrl")
      result.modifiers.ctrl = true;
    else if (modifier == "Alt")
      result.modifiers.alt = true;
    else if (modifier == "Shift")
      result.modifiers.shift = true;
    else
      return std::nullopt;
    text.remove_prefix(plus + 1);
  }
  // Reached by empty text and by text ending after a modifier, such as "Ctrl+".
  if (text.empty()) return std::nullopt;
  result.key = std::string(text);
  return result;
}

// Modifiers come out in a fixed order whatever order was parsed: "Shift+Ctrl+Z" becomes
// "Ctrl+Shift+Z".
std::string shortcut_text(const KeyChord& chord) {
  std::string text;
  if (chord.modifiers.ctrl) text += "Ctrl+";
  if (chord.modifiers.alt) text += "Alt+";
  if (chord.modifiers.shift) text += "Shift+";
  return text + chord.key;
}

std::vector<std::pair<KeyChord, Command>> default_key_chords() {
  return {
      {chord("Q", true), file_command::Quit{}},
      {chord("Z", true), edit_command::Undo{}},
      {chord("Z", true, true), edit_command::Redo{}},
      {chord("Tab", true), window_command::NextImage{}},
      {chord("Tab", true, true), window_command::PreviousImage{}},
      {chord("X"), tool_command::SwapColors{}},
      {chord("D"), tool_command::ResetColors{}},
      {chord("["), tool_command::BrushSmaller{}},
      {chord("]"), tool_command::BrushLarger{}},
  };
}

std::uint64_t shortcut_generation() { return generation; }
void raise_shortcut_generation() { ++generation; }

// This text is the lookup key into the shortcut bindings, so changing its format would stop
// existing entries from matching. The index is part of it for recent files: index 2 gives
// "File(OpenRecent(2))".
std::string file_command_debug_text(const FileCommand& command) {
  return std::visit(Overloaded{
                        [](const file_command::OpenRecent& recent) {
                          return fmt::format("File(OpenRecent({}))", recent.index);
                        },
                        [](const auto& variant) { return fmt::format("File({})", variant.name); },
                    },
                    command);
}

std::optional<KeyChord> cached_command_shortcut(const kyr_settings::ShortcutMap& bindings, const Command& command) {
  if (cache.built_for != generation) {
    cache.entries.clear();
    for (auto& [default_chord, entry] : default_key_chords()) {
      std::optional<KeyChord> current = default_chord;
      // Only file commands consult the bindings; the other groups keep their default chord.
      if (const FileCommand* file = std::get_if<FileCommand>(&entry.group)) {
        const auto bound = bindings.find(file_command_debug_text(*file));
        if (bound != bindings.end()) {
          // A binding without text removes the shortcut, while text that cannot be parsed leaves
          // the default in place.
          if (!bound->second)
            current.reset();
          else if (std::optional<KeyChord> parsed = parse_shortcut_text(*bound->second))
            current = std::move(parsed);
        }
      }
      // `file` points into `entry`, so the entry may be moved away only after the binding has been
      // looked up.
      cache.entries.emplace_back(std::move(entry), std::move(current));
    }
    cache.built_for = generation;
  }
  const auto found = std::ranges::find_if(cache.entries, [&](const auto& entry) { return entry.first == command; });
  return found == cache.entries.end() ? std::nullopt : found->second;
}

}  // namespace brelva
