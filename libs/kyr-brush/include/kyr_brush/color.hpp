#pragma once
// The brush engine mixes colours in premultiplied linear light (32-bit floats)
// and stores them as 8-bit sRGB pixels; these are the shared conversions.

#include <array>
#include <cstdint>

#include "kyr_core/color.hpp"

namespace kyr_brush {

// T[i]: the sRGB code i decoded to linear light. Built once, on first use;
// read from any thread without locks.
const std::array<float, 256>& srgb_to_linear_table();

// The table code nearest to v (clamped to [0, 1], NaN as 0), the lower code on
// a tie; T[k] maps back to k for every k.
std::uint8_t linear_to_srgb8(float v);

// Premultiplied linear light: (T[r]·a, T[g]·a, T[b]·a, a) with a in [0, 1].
struct LinearColor {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;
  friend bool operator==(LinearColor, LinearColor) = default;
};

LinearColor to_linear(kyr_core::ColorBgra c);
// Straight sRGB again; an alpha of 1e-6 or less gives transparent black.
kyr_core::ColorBgra from_linear(LinearColor c);

}  // namespace kyr_brush
