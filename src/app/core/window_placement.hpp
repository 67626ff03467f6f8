#pragma once
// Where a remembered window may reappear: monitors come and go between runs,
// and a window left on one that is gone must not open where nobody sees it.

#include <cstddef>
#include <optional>
#include <span>

#include "kyr_settings/window_memory.hpp"

namespace brelva {

// A monitor's usable area in screen coordinates.
struct MonitorArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The placement where it is while enough of the window (a grip of its top
// edge) lies on some monitor, no larger than the monitors it overlaps span
// together (a side cut to that span lies along them); else moved onto the
// primary monitor (the first of `monitors`), centred and no larger than it.
// Unchanged without monitors.
kyr_settings::WindowPlacement placed_on_a_monitor(const kyr_settings::WindowPlacement& placement,
                                                  std::span<const MonitorArea> monitors);

// The monitor that holds most of the window's frame (the first on a tie);
// none when the frame lies on none of them.
std::optional<std::size_t> monitor_of(const kyr_settings::WindowPlacement& frame,
                                      std::span<const MonitorArea> monitors);

// The window as the platform sees it when its placement is saved.
struct ObservedWindow {
  // Its frame now; `maximized` as it is now.
  kyr_settings::WindowPlacement frame;
  bool minimized = false;
  bool full_screen = false;
  // While full screen: the frame it had before, which it goes back to.
  std::optional<kyr_settings::WindowPlacement> before_full_screen;
};

// The placement to store, or none to keep `previous`. A minimized or full
// screen frame says nothing of where the user keeps the window, so full screen
// stores the frame it will go back to; a maximized window keeps the frame it
// had before, when one is known, so that un-maximizing in the next run restores it.
std::optional<kyr_settings::WindowPlacement> placement_to_remember(
    const ObservedWindow& window, const std::optional<kyr_settings::WindowPlacement>& previous);

}  // namespace brelva
