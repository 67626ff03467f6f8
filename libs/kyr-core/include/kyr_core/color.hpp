#pragma once

#include <cstdint>

namespace kyr_core {

// One pixel or colour with straight (never premultiplied) alpha. In memory the
// bytes are b, g, r, a, so a pixel read as a little-endian word is 0xAARRGGBB.
struct ColorBgra {
  std::uint8_t b = 0;
  std::uint8_t g = 0;
  std::uint8_t r = 0;
  std::uint8_t a = 0;

  static constexpr ColorBgra from_bgra(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
    return {b, g, r, a};
  }
  static constexpr ColorBgra from_u32(std::uint32_t word) {
    return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
  }
  constexpr std::uint32_t to_u32() const {
    return std::uint32_t{b} | std::uint32_t{g} << 8 | std::uint32_t{r} << 16 | std::uint32_t{a} << 24;
  }

  friend constexpr bool operator==(ColorBgra, ColorBgra) = default;
};

static_assert(sizeof(ColorBgra) == 4 && alignof(ColorBgra) == 1);

inline constexpr ColorBgra transparent{};

}  // namespace kyr_core
