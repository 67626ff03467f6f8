#pragma once

#include <cstdint>
#include <span>

#include "kyr_core/color.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "kyr_core/rect.hpp"

namespace kyr_core {

// An owned row-major image buffer of straight-alpha pixels. A surface is a
// value: copying it copies the pixels; it has no stride other than its width
// and no origin (where it sits in a larger image is its owner's business).
class Surface {
 public:
  Surface() = default;
  // Every pixel transparent.
  Surface(std::uint32_t width, std::uint32_t height);
  // Takes over a buffer of exactly width × height pixels.
  Surface(std::uint32_t width, std::uint32_t height, PixelBuffer<ColorBgra> pixels);

  static Surface filled(std::uint32_t width, std::uint32_t height, ColorBgra color);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool is_empty() const { return pixels_.empty(); }

  std::span<const ColorBgra> pixels() const { return pixels_; }
  std::span<ColorBgra> pixels_mut() { return pixels_; }

  // Row y; y must be below height().
  std::span<const ColorBgra> row(std::uint32_t y) const;
  std::span<ColorBgra> row_mut(std::uint32_t y);

  ColorBgra at(std::uint32_t x, std::uint32_t y) const { return row(y)[x]; }

  // The part of rect inside this surface, as a new surface of the clipped size.
  Surface copy_rect(RectI rect) const;
  // Replaces pixels so that src's (0, 0) lands on (x, y), clipped to both surfaces.
  void paste(const Surface& src, std::int32_t x, std::int32_t y);
  void flip_vertical();
  Surface rotated_quarter(bool counter_clockwise) const;

  friend bool operator==(const Surface&, const Surface&) = default;

 private:
  PixelBuffer<ColorBgra> pixels_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace kyr_core
