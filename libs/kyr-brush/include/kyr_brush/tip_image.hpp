#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kyr_brush/error.hpp"

namespace kyr_brush {

// One halved copy of a tip bitmap.
struct TipLevel {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The stored form of a tip bitmap: its size and its bytes in base64.
struct StoredTip {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string data;
  friend bool operator==(const StoredTip&, const StoredTip&) = default;
};

// A grey tip bitmap (one coverage byte per pixel, 255 full). Copies share the
// pixels and the halved levels, which are built once, on first use, by
// whichever thread asks first; the last copy frees them.
class TipImage {
 public:
  // Stops the program unless both sides are positive and pixels holds exactly
  // width × height bytes.
  TipImage(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels);

  std::uint32_t width() const;
  std::uint32_t height() const;
  std::span<const std::uint8_t> pixels() const;

  // Level 1 (half size, rounded up) onwards down to 1 × 1; empty for a 1 × 1
  // bitmap. Built on the first call.
  std::span<const TipLevel> levels() const;

  StoredTip to_stored() const;
  // A new, unshared image.
  static std::expected<TipImage, BrushError> from_stored(const StoredTip& stored);

  // Whether both handles hold the very same bitmap.
  bool shares_pixels_with(const TipImage& other) const { return data_ == other.data_; }

  // Same size and bytes.
  friend bool operator==(const TipImage& a, const TipImage& b);

 private:
  struct Data;
  std::shared_ptr<Data> data_;
};

// The halved levels of a bitmap, each pixel the rounded mean of the 2 × 2
// block (fewer pixels at an odd right or bottom edge).
std::vector<TipLevel> tip_mip_levels(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                     std::uint32_t height);

// "TipImage(w×h)".
std::ostream& operator<<(std::ostream& os, const TipImage& image);

}  // namespace kyr_brush
