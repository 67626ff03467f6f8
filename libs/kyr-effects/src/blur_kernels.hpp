#pragma once
// One output row of the triangle blur, in two interchangeable forms: the plain
// 64-bit integer form, and an AVX2 form that gives the same bytes faster. Both
// are reachable here so the tests can hold them against each other.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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
// Grows `storage` to blur_columns_doubles and gives its first 32-byte aligned
// double, where the column records start.
double* blur_columns(std::vector<double>& storage, std::uint32_t width, std::int32_t radius);

void blur_row_reference(const BlurRow& job, std::span<kyr_core::ColorBgra> out);

// The six sums of one column set or one output pixel: weight, weight · a′,
// q · a, q · blue, q · green, q · red.
using BlurSums = std::array<std::int64_t, 6>;
kyr_core::ColorBgra pixel_from_sums(const BlurSums& s);

// The horizontal pass of the integer forms: `width` output pixels from the
// column sets sets[−2] … sets[width + 2r − 1], the two before set 0 zero.
void blur_horizontal(const BlurSums* sets, std::int64_t radius, std::int64_t width, kyr_core::ColorBgra* out);

// Needs AVX2 and FMA.
void blur_row_avx2(const BlurRow& job, std::span<kyr_core::ColorBgra> out, BlurScratch scratch);

// The running form, for wide radii: consecutive output rows of one strip of
// columns, each row's column sums carried over from the row above in work that
// does not grow with the radius. Same bytes as the other two forms.
struct BlurBand {
  const kyr_core::Surface& source;
  std::uint32_t x = 0;        // first output column, in source columns
  std::uint32_t width = 0;    // output columns
  std::uint32_t y_begin = 0;  // source row of the first output row
  std::uint32_t y_end = 0;    // source row past the last output row
  std::int32_t radius = 1;    // 1 … 200
};

// Where the rows of a band go. A plain interface rather than a function
// reference, so that no template is compiled for AVX2 in the kernel's file.
class BlurBandSink {
 public:
  // Where output row y's width pixels go, or null to stop before it.
  virtual kyr_core::ColorBgra* row(std::uint32_t y) = 0;
  // Output row y is written.
  virtual void done(std::uint32_t y) = 0;

 protected:
  ~BlurBandSink() = default;
};

// How the running form splits a rectangle of the picture: strips of columns,
// each of which needs r columns of sums more on either side than it outputs
// (fewer at the picture's edges), by bands of rows, each of which carries its
// sums down from 2r + 1 rows early (fewer near the picture's top). Strips and
// bands share the rectangle evenly: ⌈width / strips⌉ columns and
// ⌈height / bands⌉ rows each, every one of them non-empty.
struct BlurArea {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::uint32_t source_width = 0;
};
struct BlurTiling {
  std::uint32_t strips = 1, bands = 1;
};
// The split for `threads` threads; the area is not empty and the radius at least 1.
BlurTiling blur_tiling(const BlurArea& area, std::int32_t radius, std::uint32_t threads);

// Working memory of a band: blur_band_words 32-bit words, and the column
// records of the AVX2 row form (blur_columns_doubles, 32-byte aligned).
std::size_t blur_band_words(std::uint32_t width, std::int32_t radius);
struct BlurBandScratch {
  std::uint32_t* words = nullptr;
  double* columns = nullptr;
};

// Needs AVX2 and FMA; takes blur_band_phases_avx512 where AVX-512 VNNI is in use.
void blur_band_avx2(const BlurBand& band, BlurBandScratch scratch, BlurBandSink& sink);
// Any processor; needs only the words of the scratch.
void blur_band_portable(const BlurBand& band, std::uint32_t* words, BlurBandSink& sink);

// A band moves down a chunk of rows at a time, block by block, so that a
// block's triangle and correction sums (see blur_avx2.cpp) stay in the
// first-level cache across the chunk and its pixels are read once; each row
// of the chunk gets its five column sums, ready for the horizontal pass.
inline constexpr std::int64_t blur_band_chunk_rows = 8;

struct BlurBandPhases {
  std::uint32_t* state = nullptr;         // the first block's 120 triangle words, then its 16 × 4 × 8 correction sums
  std::int64_t block_words = 0;           // from one block's state to the next's
  std::int64_t* last_fraction = nullptr;  // per block, the last row whose pixels add to the correction sums
  // Per row of the chunk, from `first_output` on: the column sums S1 … S5 of
  // the row, one array of `sums_stride` words each, then the next row's.
  std::uint32_t* column_sums = nullptr;
  std::int64_t sums_stride = 0;
  std::int64_t first_output = 0;
  std::int64_t blocks = 0;
  std::int64_t columns = 0;
  std::int64_t y = 0;     // first row of the chunk
  std::int64_t rows = 0;  // at most blur_band_chunk_rows
  std::int64_t radius = 1;
  // Per row y of the chunk: rows y, y − r − 1 and y + r + 1 from the band's
  // first column, null where they read as transparent black.
  const kyr_core::ColorBgra* now[blur_band_chunk_rows] = {};
  const kyr_core::ColorBgra* old[blur_band_chunk_rows] = {};
  const kyr_core::ColorBgra* next[blur_band_chunk_rows] = {};
};

// Needs AVX-512 BW, VL and VNNI (CpuFeatures::avx512vnni).
void blur_band_phases_avx512(const BlurBandPhases& chunk);

}  // namespace kyr_effects::detail
