#pragma once
// The zoom factors that Zoom In and Zoom Out step through (1 = 100 %).

#include <array>

namespace kyr_core {

inline constexpr std::array<float, 25> zoom_presets{0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.08f, 0.12f, 0.16f,
                                                    0.25f, 0.33f, 0.5f,  0.66f, 1.0f,  2.0f,  3.0f,  4.0f,  5.0f,
                                                    6.0f,  7.0f,  8.0f,  12.0f, 16.0f, 24.0f, 32.0f};

// The next preset above zoom; a zoom within 0.01 % of a preset counts as that
// preset. The largest preset when there is none above (also for NaN).
float zoom_in_step(float zoom);
// The next preset below zoom, likewise; the smallest preset when there is none.
float zoom_out_step(float zoom);

}  // namespace kyr_core
