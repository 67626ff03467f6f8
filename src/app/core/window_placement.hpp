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

// The least size the window asks for.
struct WindowSize {
  int width = 0;
  int height = 0;
};

// What a window manager draws about the window's frame (its title bar on
// top): the placement is the frame inside them.
struct FrameMargins {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Where a stored placement is shown, its margins about it. Its size is raised
// to `least`. It stays where it is while it lies wholly on the monitors, on
// one or across several; else it goes onto the monitor holding most of it,
// no larger than that monitor and moved just enough to lie wholly on it. One
// too large for it even then (`least` is larger) stands at its top left, its
// title and as much of it as the monitor holds in view. A window on no
// monitor goes onto the primary one (the first of `monitors`), centred.
// Unchanged but for `least` without monitors.
kyr_settings::WindowPlacement placed_on_a_monitor(const kyr_settings::WindowPlacement& placement,
                                                  std::span<const MonitorArea> monitors, WindowSize least = {},
                                                  FrameMargins margins = {});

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
