#pragma once
// The gradient noise that Clouds sums over octaves and Dents displaces by.

#include <cstdint>

namespace kyr_effects {

// Improved gradient noise at z = 0 in the lattice cell (ix, iy) with the
// position (fx, fy) inside it, normally in [0, 1); roughly −1 … 1 and 0 at
// every lattice corner. Only the low 8 bits of ix, iy and seed count; the seed
// shifts the x lattice index.
double perlin_noise(std::int32_t ix, std::int32_t iy, std::int32_t seed, double fx, double fy);

}  // namespace kyr_effects
