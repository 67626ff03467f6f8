/*
 * Computes the sizes a resize dialog shows and formats them as text. The size choice is resolved
 * to a new width and height, by percentage or as typed, and the summary adds the memory they need
 * through the shared byte formatter. The ratio lock is the one function that alters the fields.
 * Print size and shortcut labels are independent helpers.
 */
#include "app/sheets/resize_summary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/commands/shortcuts.hpp"

namespace brelva {

std::pair<std::uint32_t, std::uint32_t> resize_new_size(const SizeChoice& fields) {
  if (!fields.by_percentage) return {fields.new_width, fields.new_height};
  const auto side = [&](std::uint32_t current) {
    // std::round takes halves away from zero.
    const double scaled = std::round(static_cast<double>(current) * fields.percentage / 100.0);
    // Bounded before the cast: 1 pixel at 20 percent rounds to 0 and is raised to 1.
    return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, 65535.0));
  };
  return {side(fields.current_width), side(fields.current_height)};
}

void apply_ratio_lock(SizeChoice& fields, bool width_changed, bool height_changed) {
  if (!fields.keep_ratio) return;
  // Taken from the current size and not from the last edit, so rounding errors do not build up
  // over many edits. From 800 by 600, a new width of 1000 gives a height of 750.
  const double ratio = static_cast<double>(fields.current_width) / std::max(fields.current_height, 1u);
  const auto side = [](double value) { return static_cast<std::uint32_t>(std::clamp(std::round(value), 1.0, 65535.0)); };
  // When both sides changed, the width wins and the typed height is replaced.
  if (width_changed) fields.new_height = side(fields.new_width / ratio);
  else if (height_changed) fields.new_width = side(fields.new_height * ratio);
}

std::string byte_size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  constexpr const char* units[] = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // The index stops at GB, the last entry, so 2048 GB is shown as such.
  while (value >= 1024.0 && unit < 2) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, units[unit]);
}

std::string memory_estimate_text(std::uint32_t width, std::uint32_t height) {
  // 1920 by 1080 makes 8294400 bytes, shown as 7.9 MB.
  return byte_size_text(std::uint64_t{width} * height * 4);
}

std::string print_size_text(std::uint32_t width, std::uint32_t height, double resolution) {
  // At 300 pixels per inch, 2480 by 3508 prints as 8.27 by 11.69 inches.
  return fmt::format("Print size: {:.2f} \u00d7 {:.2f} inches", static_cast<double>(width) / resolution,
                     static_cast<double>(height) / resolution);
}

std::string size_summary(const SizeChoice& fields) {
  const auto [width, height] = resize_new_size(fields);
  return fmt::format("Original: {} \u00d7 {}   \u00b7   New: {} \u00d7 {}   \u00b7   {}", fields.current_width,
                     fields.current_height, width, height, memory_estimate_text(width, height));
}

std::string label_with_shortcut(std::string_view label, const ShortcutSource& hint,
                                const kyr_settings::ShortcutMap& bindings) {
  std::string key;
  if (const Command* command = std::get_if<Command>(&hint)) {
    if (const std::optional<KeyChord> chord = cached_command_shortcut(bindings, *command)) key = shortcut_text(*chord);
  } else if (const FixedKeyText* fixed = std::get_if<FixedKeyText>(&hint)) {
    key = fixed->text;
  }
  // Without a key, the label gets no trailing blanks.
  return key.empty() ? std::string(label) : fmt::format("{}  {}", label, key);
}

}  // namespace brelva
