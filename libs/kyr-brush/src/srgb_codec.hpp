#pragma once
// The encoder behind linear_to_srgb8, reachable inline by the loops that encode
// every pixel of a dab.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace kyr_brush::detail {

// The nearest code at the start of each of 4096 equal steps of [0, 1]. Neighbouring table entries
// lie more than a step apart (the closest, at the dark end, 1/3295 apart), so within a step the
// nearest code changes at most once: to the next code up.
inline constexpr std::size_t srgb_steps = 4096;

struct SrgbEncoder {
  const std::array<float, 256>* table = nullptr;
  std::array<std::uint8_t, srgb_steps + 1> step_code{};
  // The code and, from bit 8 up, where within its step the code moves up by one: how many floats
  // past the step's start the least v lies for which encode_srgb8 takes the next code (2^24 − 1
  // where it never does). The test it stands for is monotone in v (both differences are rounded
  // monotonically), so comparing the place of v gives the same answer for every v of the step.
  // A step from 1/4096 on lies within one power of two, so it holds fewer than 2^23 floats; the
  // first step, down to 0, has its own threshold.
  std::array<std::uint32_t, srgb_steps + 1> step_entry{};
  float first_step_threshold = 0;
};

// Built once, on first use.
const SrgbEncoder& srgb_encoder();

[[gnu::always_inline]] inline std::uint8_t encode_srgb8(const SrgbEncoder& e, float v) {
  if (!(v > 0)) return 0;  // negative and NaN
  v = std::min(v, 1.0f);
  // v × 4096 is exact, so the step's start is never above v.
  std::uint8_t code = e.step_code[static_cast<std::size_t>(v * srgb_steps)];
  const std::array<float, 256>& t = *e.table;
  if (code < 255 && v - t[code] > t[code + 1] - v) ++code;
  return code;
}

}  // namespace kyr_brush::detail
