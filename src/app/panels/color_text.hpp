#pragma once
// The colour texts of the Colors section: the hex readout and what the hex
// field accepts, and the hue, saturation and value of a colour.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/shell_utils.hpp"
#include "kyr_core/color.hpp"

namespace brelva {

// "RRGGBB", or "RRGGBBAA" when the colour is translucent; upper case.
std::string color_hex_text(kyr_core::ColorBgra color);
// 0xAARRGGBB from "RGB" (each digit doubled), "RRGGBB" (opaque) or
// "RRGGBBAA", after trimming white space and any number of leading "#";
// none for any other text.
std::optional<std::uint32_t> parse_hex_color(std::string_view text);

}  // namespace brelva
