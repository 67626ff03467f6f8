#include "app/core/window_placement.hpp"

#include <algorithm>

namespace brelva {

namespace {

// Enough of the top edge to take hold of and drag the window back.
constexpr int grip_width = 64;
constexpr int grip_height = 24;
// A top edge slightly above the monitor still leaves this much to hold.
constexpr int grip_rows = 8;

bool grip_on(const kyr_settings::WindowPlacement& p, const MonitorArea& m) {
  const int left = std::max(p.x, m.x);
  const int right = std::min(p.x + p.width, m.x + m.width);
  const int top = std::max(p.y, m.y);
  const int bottom = std::min(p.y + std::min(p.height, grip_height), m.y + m.height);
  return right - left >= std::min(grip_width, p.width) && bottom - top >= std::min(grip_rows, p.height);
}

bool overlaps(const kyr_settings::WindowPlacement& p, const MonitorArea& m) {
  return std::max(p.x, m.x) < std::min(p.x + p.width, m.x + m.width) &&
         std::max(p.y, m.y) < std::min(p.y + p.height, m.y + m.height);
}

}  // namespace

kyr_settings::WindowPlacement placed_on_a_monitor(const kyr_settings::WindowPlacement& placement,
                                                  std::span<const MonitorArea> monitors) {
  if (monitors.empty()) return placement;
  if (std::ranges::any_of(monitors, [&](const MonitorArea& m) { return grip_on(placement, m); })) {
    // No larger than the monitors it lands on together: a window may span
    // several, but a side beyond them only asks the display for a frame
    // nobody sees.
    std::optional<MonitorArea> landed;
    for (const MonitorArea& m : monitors) {
      if (!overlaps(placement, m)) continue;
      if (!landed) {
        landed = m;
        continue;
      }
      const int right = std::max(landed->x + landed->width, m.x + m.width);
      const int bottom = std::max(landed->y + landed->height, m.y + m.height);
      landed->x = std::min(landed->x, m.x);
      landed->y = std::min(landed->y, m.y);
      landed->width = right - landed->x;
      landed->height = bottom - landed->y;
    }
    if (!landed) return placement;
    // A side that had to shrink fills the monitors along it; a window that
    // fits stays where it was put, even partly off the screen.
    kyr_settings::WindowPlacement bounded = placement;
    if (placement.width > landed->width) {
      bounded.width = landed->width;
      bounded.x = landed->x;
    }
    if (placement.height > landed->height) {
      bounded.height = landed->height;
      bounded.y = landed->y;
    }
    return bounded;
  }
  const MonitorArea& primary = monitors.front();
  kyr_settings::WindowPlacement moved = placement;
  moved.width = std::min(placement.width, primary.width);
  moved.height = std::min(placement.height, primary.height);
  moved.x = primary.x + (primary.width - moved.width) / 2;
  moved.y = primary.y + (primary.height - moved.height) / 2;
  return moved;
}

std::optional<std::size_t> monitor_of(const kyr_settings::WindowPlacement& frame,
                                      std::span<const MonitorArea> monitors) {
  std::optional<std::size_t> best;
  long long best_area = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const MonitorArea& m = monitors[i];
    const long long width = std::min(frame.x + frame.width, m.x + m.width) - std::max(frame.x, m.x);
    const long long height = std::min(frame.y + frame.height, m.y + m.height) - std::max(frame.y, m.y);
    if (width <= 0 || height <= 0 || width * height <= best_area) continue;
    best_area = width * height;
    best = i;
  }
  return best;
}

std::optional<kyr_settings::WindowPlacement> placement_to_remember(
    const ObservedWindow& window, const std::optional<kyr_settings::WindowPlacement>& previous) {
  if (window.minimized || (window.full_screen && !window.before_full_screen)) return std::nullopt;
  const kyr_settings::WindowPlacement& frame = window.full_screen ? *window.before_full_screen : window.frame;
  if (frame.maximized && previous) {
    kyr_settings::WindowPlacement kept = *previous;
    kept.maximized = true;
    return kept;
  }
  return frame;
}

}  // namespace brelva
