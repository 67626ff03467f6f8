/*
 * Computes gradient noise for one point of a lattice cell. The cell's x index plus the seed is
 * hashed through a fixed permutation, the y index is added, and two more lookups give a hash for
 * each corner. That hash picks a gradient, which is evaluated at the offset from the corner, and
 * the four results are blended with smoothed weights. No state is kept between calls.
 */
#include "perlin.hpp"

#include <array>

namespace kyr_effects::detail {

namespace {

// The reference permutation of improved gradient noise.
constexpr std::array<std::uint8_t, 256> permutation{
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180,
};

// The unsigned cast and the mask bring a negative index into range too: −1 reads entry 255.
std::int32_t perm(std::int32_t i) { return permutation[static_cast<std::uint32_t>(i) & 255]; }

// The low four bits pick the gradient: hash 5 gives −x, hash 14 gives y − x.
double grad(std::int32_t hash, double x, double y) {
  const std::int32_t h = hash & 15;
  const double u = h < 8 ? x : y;
  const double v = h < 4 ? y : (h == 12 || h == 14 ? x : 0);
  return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

// Rises from 0 to 1 with zero slope at both ends, so neighbouring cells join smoothly; 0.5 maps to
// 0.5.
double fade(double t) { return t * t * t * (t * (6 * t - 15) + 10); }

}  // namespace

double perlin_noise(std::int32_t ix, std::int32_t iy, std::int32_t seed, double fx, double fy) {
  // Wrapping sums: only their low 8 bits are used.
  const auto sum = [](std::int32_t a, std::int32_t b) {
    // Added as unsigned because signed overflow is undefined.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  };
  // The y index joins after the first lookup, so a + 1 is the corner one row down.
  const std::int32_t a = sum(perm(sum(ix, seed)), iy), aa = perm(a), ab = perm(sum(a, 1));
  const std::int32_t b = sum(perm(sum(sum(ix, seed), 1)), iy), ba = perm(b), bb = perm(sum(b, 1));
  const double g00 = grad(perm(aa), fx, fy), g10 = grad(perm(ba), fx - 1, fy);
  const double g01 = grad(perm(ab), fx, fy - 1), g11 = grad(perm(bb), fx - 1, fy - 1);
  const double u = fade(fx), v = fade(fy);
  const double e0 = g00 + u * (g10 - g00), e1 = g01 + u * (g11 - g01);
  return e0 + v * (e1 - e0);
}

}  // namespace kyr_effects::detail
