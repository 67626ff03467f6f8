#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kyr_core/color.hpp"

namespace kyr_core {

// The 14 layer blend modes; the index is stored in files and selects the operator.
enum class BlendMode : std::uint8_t {
  Normal,
  Multiply,
  Additive,
  ColorBurn,
  ColorDodge,
  Reflect,
  Glow,
  Overlay,
  Difference,
  Negation,
  Lighten,
  Darken,
  Screen,
  Xor,
};

inline constexpr std::size_t blend_mode_count = 14;

inline constexpr std::array<BlendMode, blend_mode_count> all_blend_modes{
    BlendMode::Normal,    BlendMode::Multiply,   BlendMode::Additive, BlendMode::ColorBurn, BlendMode::ColorDodge,
    BlendMode::Reflect,   BlendMode::Glow,       BlendMode::Overlay,  BlendMode::Difference, BlendMode::Negation,
    BlendMode::Lighten,   BlendMode::Darken,     BlendMode::Screen,   BlendMode::Xor};

// "Color Burn", "Color Dodge", …
std::string_view blend_mode_name(BlendMode mode);

// The rounded product a·b/255 of two bytes; every 8-bit compositing step uses it.
constexpr std::uint32_t mul255(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

// The mode's 8-bit operator f(B, S): B is the backdrop channel, S the source channel.
std::uint8_t blend_channel(BlendMode mode, std::uint8_t backdrop, std::uint8_t source);

// src composited over dst with the mode's operator and the given opacity.
ColorBgra blend_pixel(BlendMode mode, ColorBgra dst, ColorBgra src, std::uint8_t opacity);

// Composites src[i] over dst[i] in place for the length of the shorter row.
void blend_row(BlendMode mode, std::span<ColorBgra> dst, std::span<const ColorBgra> src, std::uint8_t opacity);

// A row as a paint stroke recomputes it: `color` composited Normal over each
// pixel of `before` at opacity cover[i] (blend_pixel with that opacity), into
// `out`; where the cover is 0 the pixel is copied as it is. The three spans
// have one length; `out` may be `before`.
void paint_cover_row(std::span<ColorBgra> out, std::span<const ColorBgra> before, std::span<const std::uint8_t> cover,
                     ColorBgra color);

// One of the 53 hatch fill styles: an 8 × 8 one-bit pattern that repeats from
// the image origin. The index must be below `count`.
using HatchPattern = std::array<std::uint8_t, 8>;

struct HatchStyle {
  static constexpr std::uint8_t count = 53;
  std::uint8_t index = 0;

  std::string_view name() const;
  const HatchPattern& pattern() const;
  // Whether image pixel (x, y) is a pattern pixel: bit x mod 8 of row byte y mod 8.
  bool covers(std::int32_t x, std::int32_t y) const;

  friend constexpr bool operator==(HatchStyle, HatchStyle) = default;
};

std::string_view hatch_style_name(std::uint8_t index);

}  // namespace kyr_core
