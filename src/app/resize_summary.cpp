/*
 * Works out the size a resize would give and words it for display. The size fields yield a new
 * width and height, these yield a memory figure at four bytes per pixel, and both end up in one
 * summary line. Joining a label with its key text is separate from that path.
 */
#include "app/resize_summary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/shortcuts.hpp"

namespace brelva {

std::pair<std::uint32_t, std::uint32_t> resize_new_size(const ResizeFields& fields) {
  if (!fields.by_percentage) return {fields.new_width, fields.new_height};
  const auto side = [&](std::uint32_t current) {
    // std::round takes halves away from zero.
    const double scaled = std::round(static_cast<double>(current) * fields.percentage / 100.0);
    // The lower bound keeps a side from vanishing: 3 at 10 percent rounds to 0 and becomes 1.
    return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, 65535.0));
  };
  return {side(fields.current_width), side(fields.current_height)};
}

std::string memory_estimate_text(std::uint32_t width, std::uint32_t height) {
  const double bytes = static_cast<double>(width) * static_cast<double>(height) * 4.0;
  if (bytes < 1024.0) return fmt::format("{} bytes", static_cast<std::uint64_t>(bytes));
  constexpr const char* units[] = {"KB", "MB", "GB"};
  double value = bytes / 1024.0;
  std::size_t unit = 0;
  // Stopping at index 2 keeps the lookup inside the array, so larger values stay in GB. 800 by 600
  // is 1920000 bytes, then 1875 KB, shown as 1.8 MB.
  while (value >= 1024.0 && unit < 2) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, units[unit]);
}

std::string size_summary(const ResizeFields& fields) {
  const auto [width, height] = resize_new_size(fields);
  return fmt::format("\nOriginal: {} \u00d7 {}   \u00b7   New: {} \u00d7 {}   \u00b7   {}", fields.current_width,
                     fields.current_height, width, height, memory_estimate_text(width, height));
}

std::string label_with_shortcut(std::string_view label, const ShortcutHint& hint,
                                const kyr_settings::ShortcutMap& bindings) {
  std::string key;
  if (const Command* command = std::get_if<Command>(&hint)) {
    // A command without a chord leaves the key empty, and the label is returned alone.
    if (const std::optional<KeyChord> chord = cached_command_shortcut(bindings, *command)) key = shortcut_text(*chord);
  } else if (const FixedKeyText* fixed = std::get_if<FixedKeyText>(&hint)) {
    key = fixed->text;
  }
  return key.empty() ? std::string(label) : fmt::format("{}  {}", label, key);
}

}  // namespace brelva
