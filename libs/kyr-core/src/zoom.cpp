/*
 * Steps a zoom factor to the next preset up or down, skipping one within about 0.01 % of the
 * current zoom and falling back to the end preset.
 */
#include "kyr_core/zoom.hpp"

#include <algorithm>

namespace kyr_core {

float zoom_in_step(float zoom) {
  const float s = zoom * 1.0001f;
  const auto it = std::ranges::find_if(zoom_presets, [s](float p) { return s < p; });
  return it == zoom_presets.end() ? zoom_presets.back() : *it;
}

float zoom_out_step(float zoom) {
  const float s = zoom * 0.9999f;
  const auto it = std::find_if(zoom_presets.rbegin(), zoom_presets.rend(), [s](float p) { return s > p; });
  return it == zoom_presets.rend() ? zoom_presets.front() : *it;
}

}  // namespace kyr_core
