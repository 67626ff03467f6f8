#pragma once
// One row of a wet dab mixed eight pixels at a time on AVX2: the same floats,
// lane for lane and operation for operation, as the plain loop in wet.cpp.

#include <cstdint>

#include "kyr_brush/color.hpp"
#include "kyr_core/color.hpp"

namespace kyr_brush::detail {

struct WetRow {
  kyr_core::ColorBgra* pixels = nullptr;  // read, then written
  const std::uint8_t* mask = nullptr;
  LinearColor* out = nullptr;  // the mixed value of every mixed pixel
  std::uint32_t count = 0;     // a multiple of 8
  float k = 0;                 // the dab's mixing weight at mask 255
  // The paint: `carried`, or with `cells` the pickup buffer sampled, and then
  // with `smearing` moved from `carried` toward the sample by `smear`.
  LinearColor carried;
  const LinearColor* cells = nullptr;
  const std::uint32_t* columns = nullptr;  // the row's column axes: i0, i1 and the bits of t, per pixel
  std::uint32_t top = 0;                   // first cell of the buffer rows above and below
  std::uint32_t bottom = 0;
  float ty = 0;
  bool smearing = false;
  float smear = 0;
  const float* linear = nullptr;        // the sRGB-to-linear table
  const std::int32_t* steps = nullptr;  // the encoder's step codes
};

// Needs AVX2.
void wet_mix_row_avx2(const WetRow& row);

}  // namespace kyr_brush::detail
