#include "kyr_core/surface.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_core {

namespace {

std::size_t pixel_count(std::uint32_t width, std::uint32_t height) {
  std::uint64_t count = std::uint64_t{width} * height;
  KYR_CHECK(count <= std::uint64_t{std::numeric_limits<std::int64_t>::max()} / sizeof(ColorBgra),
            "capacity overflow");
  return static_cast<std::size_t>(count);
}

// The half-open span [lo, hi) of one axis where a run of `length` placed at
// `offset` overlaps [0, limit); empty when lo >= hi.
struct Span {
  std::int64_t lo, hi;
  bool empty() const { return lo >= hi; }
};

Span clip_axis(std::int64_t offset, std::uint32_t length, std::uint32_t limit) {
  return {std::max<std::int64_t>(offset, 0), std::min<std::int64_t>(limit, offset + length)};
}

}  // namespace

Surface::Surface(std::uint32_t width, std::uint32_t height)
    : pixels_(pixel_count(width, height)), width_(width), height_(height) {}

Surface::Surface(std::uint32_t width, std::uint32_t height, PixelBuffer<ColorBgra> pixels)
    : pixels_(std::move(pixels)), width_(width), height_(height) {
  KYR_CHECK(pixels_.size() == pixel_count(width, height), "surface buffer does not match its size");
}

Surface Surface::filled(std::uint32_t width, std::uint32_t height, ColorBgra color) {
  Surface s(width, height);
  std::ranges::fill(s.pixels_, color);
  return s;
}

std::span<const ColorBgra> Surface::row(std::uint32_t y) const {
  KYR_CHECK((std::uint64_t{y} + 1) * width_ <= pixels_.size() && y < height_, "row index out of range");
  return std::span(pixels_).subspan(std::size_t{y} * width_, width_);
}

std::span<ColorBgra> Surface::row_mut(std::uint32_t y) {
  KYR_CHECK((std::uint64_t{y} + 1) * width_ <= pixels_.size() && y < height_, "row index out of range");
  return std::span(pixels_).subspan(std::size_t{y} * width_, width_);
}

Surface Surface::copy_rect(RectI rect) const {
  const Span cols = clip_axis(rect.x, rect.width, width_);
  const Span rows = clip_axis(rect.y, rect.height, height_);
  if (cols.empty() || rows.empty()) return {};
  Surface out(static_cast<std::uint32_t>(cols.hi - cols.lo), static_cast<std::uint32_t>(rows.hi - rows.lo));
  for (std::uint32_t j = 0; j < out.height_; ++j) {
    auto src = row(static_cast<std::uint32_t>(rows.lo) + j).subspan(static_cast<std::size_t>(cols.lo), out.width_);
    std::ranges::copy(src, out.row_mut(j).begin());
  }
  return out;
}

void Surface::paste(const Surface& src, std::int32_t x, std::int32_t y) {
  const Span cols = clip_axis(x, src.width_, width_);
  const Span rows = clip_axis(y, src.height_, height_);
  if (cols.empty() || rows.empty()) return;
  const auto count = static_cast<std::size_t>(cols.hi - cols.lo);
  for (std::int64_t r = rows.lo; r < rows.hi; ++r) {
    auto from = src.row(static_cast<std::uint32_t>(r - y)).subspan(static_cast<std::size_t>(cols.lo - x), count);
    std::ranges::copy(from, row_mut(static_cast<std::uint32_t>(r)).begin() + cols.lo);
  }
}

void Surface::flip_vertical() {
  for (std::uint32_t y = 0; y < height_ / 2; ++y) {
    std::ranges::swap_ranges(row_mut(y), row_mut(height_ - 1 - y));
  }
}

Surface Surface::rotated_quarter(bool counter_clockwise) const {
  // Source W × H becomes H × W. Each job writes 8 consecutive result rows; the
  // reads walk a source column, so tiles of 8 result columns keep them in cache.
  Surface out(height_, width_);
  const std::uint32_t src_w = width_, src_h = height_;
  const ColorBgra* src = pixels_.data();
  ColorBgra* dst = out.pixels_.data();
  const std::uint32_t out_w = out.width_;
  parallel_rows(out.height_, 8, [&](std::uint32_t y0, std::uint32_t y1) {
    constexpr std::uint32_t tile = 8;
    for (std::uint32_t x0 = 0; x0 < out_w; x0 += tile) {
      const std::uint32_t x1 = std::min(out_w, x0 + tile);
      for (std::uint32_t y = y0; y < y1; ++y) {
        ColorBgra* out_row = dst + std::size_t{y} * out_w;
        if (counter_clockwise) {
          // result(x, y) = source(W − 1 − y, x)
          const ColorBgra* column = src + (src_w - 1 - y);
          for (std::uint32_t x = x0; x < x1; ++x) out_row[x] = column[std::size_t{x} * src_w];
        } else {
          // result(x, y) = source(y, H − 1 − x)
          const ColorBgra* column = src + y;
          for (std::uint32_t x = x0; x < x1; ++x) out_row[x] = column[std::size_t{src_h - 1 - x} * src_w];
        }
      }
    }
  });
  return out;
}

RectI RectI::united(RectI a, RectI b) {
  if (a.is_empty()) return b;
  if (b.is_empty()) return a;
  const std::int32_t x = std::min(a.x, b.x);
  const std::int32_t y = std::min(a.y, b.y);
  const std::int64_t right = std::max(a.right(), b.right());
  const std::int64_t bottom = std::max(a.bottom(), b.bottom());
  constexpr std::int64_t max_extent = std::numeric_limits<std::uint32_t>::max();
  return {x, y, static_cast<std::uint32_t>(std::min(right - x, max_extent)),
          static_cast<std::uint32_t>(std::min(bottom - y, max_extent))};
}

}  // namespace kyr_core
