#pragma once
// The Gaussian Blur row as it was before its column sums were carried from row
// to row (blur_before.cpp).
#include <cstddef>
#include <cstdint>
#include <span>

#include "kyr_core/surface.hpp"

namespace blur_before {

using kyr_core::ColorBgra;

struct BlurRow {
  const kyr_core::Surface& source;
  std::uint32_t x = 0;
  std::uint32_t width = 0;
  std::uint32_t y = 0;
  std::int32_t radius = 1;
};

inline constexpr std::int64_t blur_strip_columns = 256;
inline constexpr std::size_t blur_strip_stride = blur_strip_columns + 8;

struct BlurScratch {
  std::uint32_t* column_sums = nullptr;
  double* columns = nullptr;
};

void blur_row_avx2(const BlurRow& job, std::span<ColorBgra> out, BlurScratch scratch);

}  // namespace blur_before
