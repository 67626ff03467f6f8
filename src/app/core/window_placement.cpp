#include "app/core/window_placement.hpp"

#include <algorithm>
#include <vector>

namespace brelva {

namespace {

using kyr_settings::WindowPlacement;

// Edges rather than sizes: the pieces left of a frame once monitors are cut out of it.
struct Box {
  int left, top, right, bottom;
  bool empty() const { return left >= right || top >= bottom; }
};

Box box_of(const MonitorArea& m) { return {m.x, m.y, m.x + m.width, m.y + m.height}; }

// Every point of the box on some monitor. The monitors are cut out of it one
// by one, so mirrored or overlapping monitors count once.
bool wholly_on(const Box& box, std::span<const MonitorArea> monitors) {
  std::vector<Box> uncovered{box};
  for (const MonitorArea& monitor : monitors) {
    const Box m = box_of(monitor);
    std::vector<Box> left_over;
    for (const Box& b : uncovered) {
      const Box cut{std::max(b.left, m.left), std::max(b.top, m.top), std::min(b.right, m.right),
                    std::min(b.bottom, m.bottom)};
      if (cut.empty()) {
        left_over.push_back(b);
        continue;
      }
      for (const Box piece : {Box{b.left, b.top, b.right, cut.top}, Box{b.left, cut.bottom, b.right, b.bottom},
                              Box{b.left, cut.top, cut.left, cut.bottom}, Box{cut.right, cut.top, b.right, cut.bottom}})
        if (!piece.empty()) left_over.push_back(piece);
    }
    uncovered = std::move(left_over);
  }
  return uncovered.empty();
}

// The start of a side of `length` on a monitor's side from `start` to `end`:
// where it was when it fits, moved in just enough when it sticks out, at the
// monitor's start when it is longer.
int fitted_start(int at, int length, int start, int end) {
  return length >= end - start ? start : std::clamp(at, start, end - length);
}

}  // namespace

kyr_settings::WindowPlacement placed_on_a_monitor(const kyr_settings::WindowPlacement& placement,
                                                  std::span<const MonitorArea> monitors, WindowSize least,
                                                  FrameMargins margins) {
  WindowPlacement placed = placement;
  placed.width = std::max(placement.width, least.width);
  placed.height = std::max(placement.height, least.height);
  if (monitors.empty()) return placed;
  // The window as it stands on the screen, its margins about it.
  const auto outer = [&](const WindowPlacement& p) {
    return WindowPlacement{p.x - margins.left, p.y - margins.top, p.width + margins.left + margins.right,
                           p.height + margins.top + margins.bottom, p.maximized};
  };
  const WindowPlacement shown = outer(placed);
  if (wholly_on({shown.x, shown.y, shown.x + shown.width, shown.y + shown.height}, monitors)) return placed;

  const std::optional<std::size_t> holding = monitor_of(shown, monitors);
  const MonitorArea& m = monitors[holding.value_or(0)];
  const int margin_width = margins.left + margins.right, margin_height = margins.top + margins.bottom;
  placed.width = std::max({std::min(placed.width, m.width - margin_width), least.width, 1});
  placed.height = std::max({std::min(placed.height, m.height - margin_height), least.height, 1});
  const int outer_width = placed.width + margin_width, outer_height = placed.height + margin_height;
  if (holding) {
    placed.x = fitted_start(shown.x, outer_width, m.x, m.x + m.width) + margins.left;
    placed.y = fitted_start(shown.y, outer_height, m.y, m.y + m.height) + margins.top;
  } else {
    // Left where no monitor is now: centred on the primary one, or at its top left when larger.
    placed.x = m.x + std::max((m.width - outer_width) / 2, 0) + margins.left;
    placed.y = m.y + std::max((m.height - outer_height) / 2, 0) + margins.top;
  }
  return placed;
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
