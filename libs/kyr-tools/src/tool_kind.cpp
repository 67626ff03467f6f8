/*
 * Holds the name and shortcut letter of each tool kind in a table indexed by the kind's value, and
 * answers lookups by byte, name or letter.
 */
#include "kyr_tools/tool_kind.hpp"

#include <algorithm>

namespace kyr_tools {

namespace {

struct KindInfo {
  std::string_view name;
  // Must be upper case, since next_for_letter folds a to z before comparing. Kinds that share a
  // letter take turns.
  char letter;
};

// In kind order.
constexpr std::array<KindInfo, ToolKind::count> kinds{{
    {"Rectangle Select", 'S'},
    {"Move Selected Pixels", 'M'},
    {"Lasso Select", 'S'},
    {"Move Selection", 'M'},
    {"Ellipse Select", 'S'},
    {"Zoom", 'Z'},
    {"Magic Wand", 'S'},
    {"Pan", 'H'},
    {"Paint Bucket", 'F'},
    {"Gradient", 'G'},
    {"Paintbrush", 'B'},
    {"Eraser", 'E'},
    {"Pencil", 'P'},
    {"Color Picker", 'K'},
    {"Clone Stamp", 'L'},
    {"Recolor", 'R'},
    {"Smudge", 'U'},
    {"Text", 'T'},
    {"Line / Curve", 'O'},
    {"Rectangle", 'O'},
    {"Rounded Rectangle", 'O'},
    {"Ellipse", 'O'},
    {"Freeform Shape", 'O'},
    {"Edit Path", 'A'},
}};

}  // namespace

std::optional<ToolKind> ToolKind::from_byte(std::uint8_t byte) {
  // The cast would accept any byte, and a value of count or more would index past the end of
  // kinds.
  if (byte >= count) return std::nullopt;
  return ToolKind{static_cast<Value>(byte)};
}

std::optional<ToolKind> ToolKind::from_display_name(std::string_view name) {
  for (std::size_t i = 0; i < count; ++i)
    if (kinds[i].name == name) return ToolKind{static_cast<Value>(i)};
  return std::nullopt;
}

std::string_view ToolKind::display_name(ToolKind kind) { return kinds[kind.value].name; }

char ToolKind::letter(ToolKind kind) { return kinds[kind.value].letter; }

std::optional<ToolKind> ToolKind::next_for_letter(char32_t letter, ToolKind current) {
  if (letter >= U'a' && letter <= U'z') letter -= U'a' - U'A';
  std::array<Value, count> matches{};
  std::size_t found = 0;
  // Collecting in DISPLAY_ORDER makes repeated presses step through the tools in that order, not
  // by kind value.
  for (const Value kind : DISPLAY_ORDER)
    if (static_cast<char32_t>(kinds[kind].letter) == letter) matches[found++] = kind;
  if (found == 0) return std::nullopt;
  const std::size_t at = static_cast<std::size_t>(std::find(matches.begin(), matches.begin() + found, current.value) -
                                                  matches.begin());
  if (at == found) return ToolKind{matches[0]};
  // Of three matches, the one at index 2 leads to (2 + 1) % 3 = 0, back to the first. A sole match
  // returns itself.
  return ToolKind{matches[(at + 1) % found]};
}

}  // namespace kyr_tools
