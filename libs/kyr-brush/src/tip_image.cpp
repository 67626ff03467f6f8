/*
 * Keeps a bitmap tip's 8-bit pixels in one shared block and derives smaller copies of them for
 * drawing the tip at reduced sizes. The constructor fills the block, and the halved levels are
 * added on the first call to levels(), which tip_mask makes only when a dab is at most half the
 * image's longer side. Stored tips pass through base64 in both directions, with bad input returned
 * as an error before the constructor's check can fail.
 */
#include "kyr_brush/tip_image.hpp"

#include <algorithm>
#include <mutex>
#include <ostream>

#include "kyr_brush/base64.hpp"
#include "kyr_core/check.hpp"

namespace kyr_brush {

struct TipImage::Data {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::once_flag levels_once;
  std::vector<TipLevel> levels;
};

TipImage::TipImage(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels)
    : data_(std::make_shared<Data>()) {
  KYR_CHECK(width > 0 && height > 0 && pixels.size() == std::size_t{width} * height,
            "tip pixels must match the tip size");
  data_->pixels = std::move(pixels);
  data_->width = width;
  data_->height = height;
}

std::uint32_t TipImage::width() const { return data_->width; }
std::uint32_t TipImage::height() const { return data_->height; }
std::span<const std::uint8_t> TipImage::pixels() const { return data_->pixels; }

std::span<const TipLevel> TipImage::levels() const {
  Data& data = *data_;
  // Concurrent first callers wait here until one has built the levels; the returned span points
  // into the shared block.
  std::call_once(data.levels_once,
                 [&data] { data.levels = tip_mip_levels(data.pixels, data.width, data.height); });
  return data.levels;
}

StoredTip TipImage::to_stored() const { return {width(), height(), base64_encode(pixels())}; }

std::expected<TipImage, BrushError> TipImage::from_stored(const StoredTip& stored) {
  auto bytes = base64_decode(stored.data);
  if (!bytes) return std::unexpected(BrushError{BrushError::Kind::TipNotBase64});
  if (stored.width == 0 || stored.height == 0 || bytes->size() != std::size_t{stored.width} * stored.height)
    return std::unexpected(BrushError{BrushError::Kind::TipSizeMismatch});
  return TipImage(stored.width, stored.height, std::move(*bytes));
}

bool operator==(const TipImage& a, const TipImage& b) {
  return a.data_ == b.data_ ||
         (a.width() == b.width() && a.height() == b.height() && std::ranges::equal(a.pixels(), b.pixels()));
}

std::vector<TipLevel> tip_mip_levels(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                     std::uint32_t height) {
  std::vector<TipLevel> levels;
  std::span<const std::uint8_t> src = pixels;
  std::uint32_t w = width;
  std::uint32_t h = height;
  // Sizes round up, so 5×3 gives 3×2, 2×1 and 1×1, while a 1×1 image gives no levels.
  while (w > 1 || h > 1) {
    TipLevel next;
    next.width = (w + 1) / 2;
    next.height = (h + 1) / 2;
    next.pixels.resize(std::size_t{next.width} * next.height);
    for (std::uint32_t y = 0; y < next.height; ++y) {
      const std::uint32_t sy = 2 * y;
      // An odd last row or column has no partner, so fewer pixels are averaged there instead of
      // reading past the edge.
      const std::uint32_t rows = sy + 1 < h ? 2 : 1;
      for (std::uint32_t x = 0; x < next.width; ++x) {
        const std::uint32_t sx = 2 * x;
        const std::uint32_t cols = sx + 1 < w ? 2 : 1;
        std::uint32_t sum = 0;
        for (std::uint32_t dy = 0; dy < rows; ++dy)
          for (std::uint32_t dx = 0; dx < cols; ++dx) sum += src[std::size_t{sy + dy} * w + sx + dx];
        const std::uint32_t count = rows * cols;
        // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives 3.
        next.pixels[std::size_t{y} * next.width + x] = std::uint8_t((sum + count / 2) / count);
      }
    }
    levels.push_back(std::move(next));
    // Taken after the push, since next has been moved from.
    src = levels.back().pixels;
    w = levels.back().width;
    h = levels.back().height;
  }
  return levels;
}

std::ostream& operator<<(std::ostream& os, const TipImage& image) {
  return os << "TipImage(" << image.width() << "×" << image.height() << ")";
}

}  // namespace kyr_brush
