#pragma once
// The directional 3 × 3 kernel of Edge Detect, Relief and Emboss.

#include <array>

namespace kyr_effects::detail {

// Nine weights in row-major order from the top-left neighbour: cosines of the
// angle (degrees) turned by multiples of 45°, and the given centre weight. The
// eight outer weights sum to zero; at angle 0 the left column weighs positive.
using Kernel = std::array<double, 9>;
Kernel directional_kernel(double angle, double centre);

}  // namespace kyr_effects::detail
