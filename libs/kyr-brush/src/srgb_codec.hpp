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
  // The same codes as 32-bit entries, for vector gathers.
  std::array<std::int32_t, srgb_steps + 1> step_code32{};
  // Where within each step the code moves up by one: the least v of the step for which
  // encode_srgb8 takes the next code, or 2 where it never does. The test it stands for is
  // monotone in v (both differences are rounded monotonically), so `v >= threshold` gives the
  // same answer for every v of the step.
  std::array<float, srgb_steps + 1> step_threshold{};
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
