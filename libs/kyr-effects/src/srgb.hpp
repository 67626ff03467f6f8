#pragma once
// The sRGB decoding and encoding curves as tables, built once per run on first
// use. Encoding the decoded value of any byte gives the byte back:
// linear_to_srgb_lut()[round(srgb_to_linear_lut()[v] · 65535)] == v.

#include <array>
#include <cstdint>

namespace kyr_effects::detail {

// Entry i: the linear value of the sRGB byte i, 0 … 1.
const std::array<double, 256>& srgb_to_linear_lut();
// Entry i: the sRGB byte of the linear value i / 65535, rounded half up.
const std::array<std::uint8_t, 65536>& linear_to_srgb_lut();

}  // namespace kyr_effects::detail
