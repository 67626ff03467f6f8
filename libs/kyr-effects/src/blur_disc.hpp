#pragma once
// The disc neighbourhood of Unfocus and Surface Blur.

#include <cstdint>
#include <vector>

namespace kyr_effects::detail {

// Entry i: the half width of the disc of radius r at vertical distance i, the
// largest j ≤ r with i² + j² ≤ r² + r. Empty for a negative radius.
std::vector<std::int64_t> disc_widths(std::int64_t radius);

// The radius capped at the dialog's largest, and at W + H, from where a larger
// one no longer changes the window of any pixel of a W × H source.
std::int64_t effective_disc_radius(std::int64_t radius, std::int64_t largest, std::uint32_t width,
                                   std::uint32_t height);

}  // namespace kyr_effects::detail
