#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "kyr_core/color.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "kyr_core/rect.hpp"

namespace kyr_core {

// An owned row-major image buffer of straight-alpha pixels. A surface is a
// value: a copy behaves as its own pixels; it has no stride other than its
// width and no origin (where it sits in a larger image is its owner's
// business).
//
// A copy shares the pixels until either side first asks for writable pixels
// (`pixels_mut`, `row_mut` or any changing member), which then copies them for
// itself. So a snapshot handed to a worker costs no pixel copy on the thread
// that takes it, and the worker may read its copy while the original is
// edited: the edit writes into pixels of its own. Copying a surface, like
// any other use of one object, is for one thread at a time; the pool rows of
// one loop may all write the same surface.
class Surface {
 public:
  Surface() = default;
  // Every pixel transparent.
  Surface(std::uint32_t width, std::uint32_t height);
  // Takes over a buffer of exactly width × height pixels.
  Surface(std::uint32_t width, std::uint32_t height, PixelBuffer<ColorBgra> pixels);
  Surface(const Surface& other);
  Surface(Surface&& other) noexcept;
  Surface& operator=(const Surface& other);
  Surface& operator=(Surface&& other) noexcept;
  ~Surface() = default;

  static Surface filled(std::uint32_t width, std::uint32_t height, ColorBgra color);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool is_empty() const { return pixel_count() == 0; }

  std::span<const ColorBgra> pixels() const { return {data_.load(std::memory_order_acquire), pixel_count()}; }
  std::span<ColorBgra> pixels_mut() { return {writable(), pixel_count()}; }
  // Reading through a surface that may be written next gives it pixels of
  // its own first, so that what was read is where later writes land.
  std::span<const ColorBgra> pixels() { return pixels_mut(); }

  // Row y; y must be below height().
  std::span<const ColorBgra> row(std::uint32_t y) const;
  std::span<const ColorBgra> row(std::uint32_t y) { return row_mut(y); }
  std::span<ColorBgra> row_mut(std::uint32_t y);

  ColorBgra at(std::uint32_t x, std::uint32_t y) const { return std::as_const(*this).row(y)[x]; }

  // The part of rect inside this surface, as a new surface of the clipped size.
  Surface copy_rect(RectI rect) const;
  // Replaces pixels so that src's (0, 0) lands on (x, y), clipped to both surfaces.
  void paste(const Surface& src, std::int32_t x, std::int32_t y);
  void flip_vertical();
  Surface rotated_quarter(bool counter_clockwise) const;

  // Whether both read the same pixel memory (a copy not yet written to).
  bool shares_pixels_with(const Surface& other) const;
  // Whether no other surface reads its pixel memory, so that writing it
  // copies nothing.
  bool owns_pixels_alone() const { return buffer_ && buffer_.use_count() == 1; }

  friend bool operator==(const Surface& a, const Surface& b);

 private:
  std::size_t pixel_count() const { return std::size_t{width_} * height_; }
  ColorBgra* writable() {
    if (shared_.load(std::memory_order_acquire)) unshare();
    return data_.load(std::memory_order_relaxed);
  }
  void unshare();

  std::shared_ptr<PixelBuffer<ColorBgra>> buffer_;
  // buffer_'s pixels; atomic because the rows of one pool loop may read it
  // while another row's first write gives the surface pixels of its own.
  std::atomic<ColorBgra*> data_{nullptr};
  // Set on both sides of a copy; cleared by the side that unshares.
  mutable std::atomic<bool> shared_{false};
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// Every pixel of alpha 0 becomes 0, 0, 0, 0. The colour a transparent pixel
// still stores (what the eraser took away keeps it, so that undo and masks
// can bring it back) is out of sight, and must not go out with a file.
void clear_hidden_color(std::span<ColorBgra> pixels);
// Whether any pixel of alpha 0 holds a colour: the writers' way around the
// copy clearing would need, in a picture that was never erased.
bool has_hidden_color(std::span<const ColorBgra> pixels);
// `from` copied into `to`, which is as long, cleared as above on the way.
void copy_clearing_hidden_color(std::span<const ColorBgra> from, std::span<ColorBgra> to);
// The same for every row of the surface, on the pool.
void clear_hidden_color(Surface& surface);

}  // namespace kyr_core
