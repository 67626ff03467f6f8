#pragma once
// One output row of the triangle blur, in two interchangeable forms: the plain
// 64-bit integer form, and an AVX2 form that gives the same bytes faster. Both
// are reachable here so the tests can hold them against each other.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kyr_core/surface.hpp"

namespace kyr_effects::detail {

struct BlurRow {
  const kyr_core::Surface& source;
  std::uint32_t x = 0;      // first output column, in source columns
  std::uint32_t width = 0;  // output columns
  std::uint32_t y = 0;      // source row of the output row
  std::int32_t radius = 1;  // 1 … 200
};

// The AVX2 form works through the columns in strips: each strip's pixels and
// column sums stay in the first-level cache across the rows of the window.
inline constexpr std::int64_t blur_strip_columns = 256;
inline constexpr std::size_t blur_strip_stride = blur_strip_columns + 8;

// Per-thread working memory for the AVX2 form.
struct BlurScratch {
  std::uint32_t* column_sums = nullptr;  // 5 arrays of blur_strip_stride entries
  double* columns = nullptr;             // blur_columns_doubles, 32-byte aligned
};

// Doubles for one record per column set and one before them.
std::size_t blur_columns_doubles(std::uint32_t width, std::int32_t radius);

void blur_row_reference(const BlurRow& job, std::span<kyr_core::ColorBgra> out);

// Needs AVX2 and FMA.
void blur_row_avx2(const BlurRow& job, std::span<kyr_core::ColorBgra> out, BlurScratch scratch);

}  // namespace kyr_effects::detail
