#pragma once
// The size fields of the Resize Image and Canvas Size sheets: the new size
// by percentage or as entered, and the summary line under them; and the text
// of a label followed by a command's shortcut.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/commands/command.hpp"
#include "kyr_settings/settings.hpp"

namespace brelva {

struct SizeChoice {
  std::uint32_t current_width = 0;
  std::uint32_t current_height = 0;
  double percentage = 100.0;
  std::uint32_t new_width = 0;
  std::uint32_t new_height = 0;
  bool by_percentage = false;
  bool keep_ratio = true;
};

// By percentage each side rounded half away from zero and held to 1…65535;
// otherwise the entered size.
std::pair<std::uint32_t, std::uint32_t> resize_new_size(const SizeChoice& fields);
// With the ratio kept, the side not edited follows the edited one by the
// ratio of the size when the sheet opened, rounded half away from zero and
// held to 1…65535; the width wins when both changed.
void apply_ratio_lock(SizeChoice& fields, bool width_changed, bool height_changed);
// "{} bytes" below 1 KB, else one decimal and KB, MB or GB (GB at most).
std::string byte_size_text(std::uint64_t bytes);
// `byte_size_text` of 4 bytes a pixel.
std::string memory_estimate_text(std::uint32_t width, std::uint32_t height);
// "Print size: {} × {} inches", each side in inches with two decimals.
std::string print_size_text(std::uint32_t width, std::uint32_t height, double resolution);
// "Original: {} × {}   ·   New: {} × {}   ·   {}".
std::string size_summary(const SizeChoice& fields);

// What follows a label: nothing, a command's current shortcut, or a fixed key text.
struct FixedKeyText {
  std::string text;
};
using ShortcutSource = std::variant<std::monostate, Command, FixedKeyText>;
// "{label}  {key}", or the label alone when there is no key.
std::string label_with_shortcut(std::string_view label, const ShortcutSource& hint,
                                const kyr_settings::ShortcutMap& bindings);

}  // namespace brelva
