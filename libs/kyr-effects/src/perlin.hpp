#pragma once
// Two-dimensional improved gradient noise on the integer lattice.

#include <cstdint>

namespace kyr_effects::detail {

// Noise at the point (fx, fy) inside lattice cell (ix, iy), roughly −1 … 1 and
// 0 at the cell corners. Only the low 8 bits of ix, iy and seed matter; the
// seed shifts the cell's x index.
double perlin_noise(std::int32_t ix, std::int32_t iy, std::int32_t seed, double fx, double fy);

}  // namespace kyr_effects::detail
