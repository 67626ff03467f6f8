#pragma once
// The stateless randomness of the seeded effects: a hash of a pixel key and a
// stream number, and the table that turns uniform draws into Gaussian ones.

#include <cstdint>
#include <span>

namespace kyr_effects::detail {

inline constexpr std::uint64_t golden_gamma = 0x9E3779B97F4A7C15;

// The SplitMix64 output function of (f XOR k) + golden_gamma.
constexpr std::uint64_t noise_mix(std::uint64_t f, std::uint64_t k) {
  std::uint64_t z = (f ^ k) + golden_gamma;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

// A double in [0, 1) from the top 53 bits of the mix.
constexpr double noise_hash(std::uint64_t f, std::uint64_t k) {
  return static_cast<double>(noise_mix(f, k) >> 11) * 0x1p-53;
}

// The key of pixel (x, y) under a seed: x in the high word, y in the low one,
// the seed's 32 bits shifted left by 17.
constexpr std::uint64_t pixel_key(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  return (std::uint64_t{x} << 32 | y) ^ (std::uint64_t{seed} << 17);
}

inline constexpr std::size_t gaussian_table_size = 16384;

// A discrete inverse cumulative normal distribution in units of 1/4096 of a
// standard deviation, −32768 … 32764. Built on the first call, by one thread
// while any others wait; shared read-only afterwards.
std::span<const std::int32_t, gaussian_table_size> gaussian_noise_table();
// Whether the table has been built in this process.
bool gaussian_noise_table_built();

}  // namespace kyr_effects::detail
