#pragma once
// Shared tone table: brightness and contrast as one lookup per channel.

#include <cstdint>
#include <vector>

#include "kyr_core/color.hpp"

namespace kyr_effects {

// 256 rows of 256 bytes: row = luma of the colour, column = channel value.
// divide 0 marks the threshold table (contrast 100), in which only the first
// 256 bytes are used: table[luma] is the value of all three channels.
struct BrightnessContrastTable {
  std::vector<std::uint8_t> table;  // 65,536 bytes
  std::int32_t divide = 1;
};

// brightness and contrast are −100 … 100.
BrightnessContrastTable brightness_contrast_table(std::int32_t brightness, std::int32_t contrast);

// The colour's blue, green and red mapped through the table; alpha unchanged.
kyr_core::ColorBgra map_color(const BrightnessContrastTable& table, kyr_core::ColorBgra color);

}  // namespace kyr_effects
