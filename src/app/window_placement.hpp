#pragma once
// Where a remembered window may reappear: monitors come and go between runs,
// and a window left on one that is gone must not open where nobody sees it.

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

// The placement unchanged while enough of the window (a grip of its top edge)
// lies on some monitor; else moved onto the primary monitor (the first of
// `monitors`), centred and no larger than it. Unchanged without monitors.
kyr_settings::WindowPlacement placed_on_a_monitor(const kyr_settings::WindowPlacement& placement,
                                                  std::span<const MonitorArea> monitors);

}  // namespace brelva
