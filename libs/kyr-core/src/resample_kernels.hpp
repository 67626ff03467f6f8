#pragma once
// The resampler's row kernels and their column tables. Each kernel has a
// portable form and, where the processor has 256-bit vectors, a vector form
// that performs the same floating-point operations in the same order on
// several destination pixels at once, so both give the same bytes.

#include <cstdint>
#include <vector>

#include "kyr_core/color.hpp"

namespace kyr_core::detail {

// Destination columns are handled eight at a time; tables are padded to that.
inline constexpr std::uint32_t lane_group = 8;

inline std::uint32_t padded_width(std::uint32_t width) { return (width + lane_group - 1) / lane_group * lane_group; }

// Separable weighted taps for the bicubic and area-averaging kernels: for
// each destination column `taps` source columns and their weights, stored
// tap-major (tap t of column x at t · stride + x). Taps outside the source,
// and the padding of columns with fewer taps, have weight 0 and a column
// index clamped into the source: they add exactly zero to every sum, just as
// leaving them out would.
struct TapTable {
  std::uint32_t width = 0;   // destination columns
  std::uint32_t stride = 0;  // width padded to a multiple of lane_group
  std::uint32_t taps = 0;
  std::vector<std::int32_t> index;
  std::vector<double> weight;
  // Per block of four taps and quad of four columns (block-major): 1 when
  // each of the columns reads those taps from four consecutive source pixels,
  // so that four loads and a transpose stand in for four gathers.
  std::vector<std::uint8_t> contiguous;
};

// Taps are handled four at a time; tables hold a multiple of four.
inline constexpr std::uint32_t tap_block = 4;

// Fills `contiguous` once `index` is complete.
void find_contiguous_taps(TapTable& table);

// One row of taps: the source rows (clamped into the source) and their weights.
struct RowTaps {
  std::vector<const ColorBgra*> rows;
  std::vector<double> weights;
};

// Destination row of the weighted kernels: for each pixel, over rows then
// columns, w = row weight · column weight, Σw, and Σw·a, Σw·a·b, Σw·a·g,
// Σw·a·r in doubles; transparent when Σw ≤ 0 or Σw·a ≤ 0, else alpha
// round(Σw·a / Σw) and colour round(Σw·a·c / Σw·a).
void weighted_row(const TapTable& columns, const RowTaps& rows, ColorBgra* out);

// The bilinear column table: source x per destination column and, derived
// from it, the left tap ⌊x − 0.5⌋ and its fraction; padded to lane_group.
struct BilinearTable {
  std::uint32_t width = 0;
  std::uint32_t inside = 0;  // leading columns whose right tap lies inside the source
  std::vector<float> sx;
  std::vector<std::int32_t> left;
  std::vector<float> fx;
};

// Destination row of the bilinear kernel at source y `sy`.
void bilinear_row(const BilinearTable& columns, const ColorBgra* pixels, std::uint32_t src_w, std::uint32_t src_h,
                  float sy, ColorBgra* out);

// Area averaging where every weight is 0 or 1: for each source column i in
// [0, count), sums[4·i …] = Σ over the rows of a·b, a·g, a·r and a, exactly,
// in 32 bits (the caller keeps the row count small enough).
void unit_column_sums(const ColorBgra* const* rows, std::size_t row_count, std::size_t count, std::uint32_t* sums);

// The vector forms, called only where the processor has AVX2.
void weighted_row_avx2(const TapTable& columns, const RowTaps& rows, ColorBgra* out);
// Columns [0, count) of a bilinear row whose taps are all inside; count is a multiple of lane_group.
void bilinear_span_avx2(const BilinearTable& columns, const ColorBgra* top, const ColorBgra* bottom, float fy,
                        std::uint32_t count, ColorBgra* out);

void unit_column_sums_avx2(const ColorBgra* const* rows, std::size_t row_count, std::size_t count, std::uint32_t* sums);

}  // namespace kyr_core::detail
