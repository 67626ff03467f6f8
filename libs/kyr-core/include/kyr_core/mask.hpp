#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "kyr_core/geometry.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "kyr_core/rect.hpp"

namespace kyr_core {

class RasterPath;
struct Homography;

// How a new selection mask combines with the current one; the byte is stored.
enum class CombineMode : std::uint8_t { Replace, Union, Exclude, Intersect, Xor };

// An 8-bit coverage image: 0 outside, 255 inside, partial coverage between.
// Its bounds contain every nonzero byte; constructors that know them preset
// them, otherwise they are computed once, on first request, as the tight box.
// Writing into the bytes in place discards the cached bounds.
class Mask {
 public:
  Mask() : bounds_known_(true) {}
  // All zero, bounds (0, 0, 0, 0).
  Mask(std::uint32_t width, std::uint32_t height);
  // Takes over width × height bytes; the bounds are computed on first request.
  Mask(std::uint32_t width, std::uint32_t height, PixelBuffer<std::uint8_t> data);

  Mask(const Mask& other);
  Mask(Mask&& other) noexcept;
  Mask& operator=(const Mask& other);
  Mask& operator=(Mask&& other) noexcept;
  ~Mask() = default;

  // 255 over the part of rect inside the mask, 0 elsewhere.
  static Mask from_rect(std::uint32_t width, std::uint32_t height, RectI rect);
  // The path filled with the non-zero rule; path coordinates are mask pixels.
  static Mask from_path(std::uint32_t width, std::uint32_t height, const RasterPath& path, bool anti_alias);
  // The closed polygon through the points; all zero when no path can be made of them.
  static Mask from_polygon(std::uint32_t width, std::uint32_t height, std::span<const PointF> points,
                           bool anti_alias);
  // current and next combined byte by byte; mode must not be Replace, and the
  // sizes must match.
  static Mask combine(const Mask& current, const Mask& next, CombineMode mode);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::span<const std::uint8_t> data() const { return data_; }
  std::span<const std::uint8_t> row(std::uint32_t y) const;
  std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return row(y)[x]; }

  // Writable bytes; discards the cached bounds.
  std::span<std::uint8_t> data_mut();
  std::span<std::uint8_t> row_mut(std::uint32_t y);
  // Presets the bounds after an in-place write; rect must contain every nonzero byte.
  void set_bounds(RectI rect);

  RectI bounds() const;

  // Byte (x, y) of the result is byte (x − dx, y − dy) of this mask, or 0.
  Mask translated(std::int32_t dx, std::int32_t dy) const;
  // This mask mapped through the forward transform, bilinearly sampled.
  Mask warped(const Homography& forward) const;

  // Same size and bytes; the bounds are derived and not compared.
  friend bool operator==(const Mask& a, const Mask& b);

 private:
  Mask(std::uint32_t width, std::uint32_t height, PixelBuffer<std::uint8_t> data, RectI bounds);

  PixelBuffer<std::uint8_t> data_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  // Bounds cache: readers on any thread see either "unknown" or the final value;
  // the mutex makes concurrent first requests compute it once.
  mutable std::atomic<bool> bounds_known_{false};
  mutable RectI bounds_{};
  mutable std::mutex bounds_mutex_;
};

// The tight box of the nonzero bytes of a width × height byte image, or (0, 0, 0, 0).
RectI tight_bounds(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height);
// The same, looking only at the bytes inside window: for images known to be zero outside it.
RectI tight_bounds(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height, RectI window);
// Each byte of `bytes` scaled by the one beside it in `by`, ⌊(a·b + 127) / 255⌋
// as masks and selections scale, over the shorter length.
void scale_bytes(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> by);

}  // namespace kyr_core
