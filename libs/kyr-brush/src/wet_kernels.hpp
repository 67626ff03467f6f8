#pragma once
// Rows of a wet dab mixed eight pixels at a time on AVX2: the same floats,
// lane for lane and operation for operation, as the plain loop in wet.cpp.

#include <cstddef>
#include <cstdint>

#include "kyr_brush/color.hpp"
#include "kyr_brush/wet.hpp"
#include "kyr_core/color.hpp"

namespace kyr_brush::detail {

using WetAxis = WetState::SampleAxis;

struct WetRows {
  kyr_core::ColorBgra* pixels = nullptr;  // the rectangle's first pixel; read, then written
  std::size_t stride = 0;                 // pixels from one row of the target to the next
  const std::uint8_t* mask = nullptr;     // width bytes a row
  // width values a row: every pixel in linear light, mixed or not, on the rows that `exchanged`
  // marks (all rows when it is null)
  LinearColor* out = nullptr;
  const std::uint8_t* exchanged = nullptr;
  // Where not null, the pixels as the pick-up read them: a row is four planes (r, g, b, a) of
  // lin_stride floats, filled on the runs of eight whose mask is not all 0.
  const float* lin = nullptr;
  std::size_t lin_stride = 0;
  std::uint32_t width = 0;
  float k = 0;  // the dab's mixing weight at mask 255
  // Where not null, the selection's bytes over the rectangle, selection_stride a row: each
  // pixel's weight, k · mask / 255, is then multiplied by its byte / 255.
  const std::uint8_t* selection = nullptr;
  std::size_t selection_stride = 0;
  // The paint: `carried`, or with `cells` the pickup buffer sampled, and then
  // with `smearing` moved from `carried` toward the sample by `smear`.
  LinearColor carried;
  const LinearColor* cells = nullptr;
  std::uint32_t side = 0;
  const WetAxis* columns = nullptr;  // width entries, then up to the next multiple of 8 any valid ones
  const WetAxis* rows = nullptr;
  bool smearing = false;
  float smear = 0;
  const float* linear = nullptr;         // the sRGB-to-linear table
  const std::uint32_t* steps = nullptr;  // the encoder's step entries
  float first_threshold = 0;             // and its first step's threshold
};

// Mixes rows [begin, end) of the rectangle. Needs AVX2.
void wet_mix_rows_avx2(const WetRows& job, std::uint32_t begin, std::uint32_t end);

// The encoder's codes of n values (a multiple of 8), as the vector rows encode; for tests.
void srgb8_encode_avx2(const float* values, std::uint8_t* codes, std::size_t n, const std::uint32_t* entries,
                       float first_threshold);

// The ColorMix pick-up sums over a rectangle: Σ lin·m into sum (r, g, b, a) and Σ m into total,
// adding pixel after pixel in row-major order as the plain loop does; the pixels' linear values
// go to `lin` as WetRows::lin describes, so that the mixing need not decode them again. Needs AVX2.
void wet_pickup_sums_avx2(const kyr_core::ColorBgra* pixels, std::size_t stride, const std::uint8_t* mask,
                          std::uint32_t width, std::uint32_t height, const float* linear, float sum[4], float& total,
                          float* lin, std::size_t lin_stride);

}  // namespace kyr_brush::detail
