#include "kyr_core/resample.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "kyr_core/check.hpp"
#include "kyr_core/cpu.hpp"
#include "kyr_core/parallel.hpp"
#include "resample_kernels.hpp"
#include "sampling.hpp"

namespace kyr_core {

namespace detail {

namespace {

bool use_vectors() { return cpu_features().avx2; }

}  // namespace

void weighted_row(const TapTable& columns, const RowTaps& rows, ColorBgra* out) {
  if (use_vectors()) {
    weighted_row_avx2(columns, rows, out);
    return;
  }
  const std::size_t row_taps = rows.rows.size();
  for (std::uint32_t x = 0; x < columns.width; ++x) {
    double sw = 0, sa = 0, sb = 0, sg = 0, sr = 0;
    for (std::size_t j = 0; j < row_taps; ++j) {
      const ColorBgra* row = rows.rows[j];
      const double wr = rows.weights[j];
      for (std::uint32_t t = 0; t < columns.taps; ++t) {
        const std::size_t at = std::size_t{t} * columns.stride + x;
        const ColorBgra p = row[columns.index[at]];
        const double w = wr * columns.weight[at];
        sw += w;
        const double wa = w * p.a;
        sa += wa;
        sb += wa * p.b;
        sg += wa * p.g;
        sr += wa * p.r;
      }
    }
    out[x] = sw <= 0 || sa <= 0
                 ? transparent
                 : ColorBgra{round_byte(sb / sa), round_byte(sg / sa), round_byte(sr / sa), round_byte(sa / sw)};
  }
}

void find_contiguous_taps(TapTable& table) {
  const std::uint32_t quads = table.stride / 4, blocks = table.taps / tap_block;
  table.contiguous.assign(std::size_t{blocks} * quads, 0);
  for (std::uint32_t b = 0; b < blocks; ++b) {
    for (std::uint32_t q = 0; q < quads; ++q) {
      bool consecutive = true;
      for (std::uint32_t x = 4 * q; x < 4 * q + 4; ++x) {
        const std::int32_t* index = table.index.data() + std::size_t{b} * tap_block * table.stride + x;
        for (std::uint32_t k = 1; k < tap_block; ++k)
          consecutive &= index[k * table.stride] == index[0] + static_cast<std::int32_t>(k);
      }
      table.contiguous[std::size_t{b} * quads + q] = consecutive;
    }
  }
}

void unit_column_sums(const ColorBgra* const* rows, std::size_t row_count, std::size_t count, std::uint32_t* sums) {
  if (use_vectors()) {
    unit_column_sums_avx2(rows, row_count, count, sums);
    return;
  }
  std::fill_n(sums, 4 * count, 0u);
  for (std::size_t j = 0; j < row_count; ++j) {
    for (std::size_t i = 0; i < count; ++i) {
      const ColorBgra p = rows[j][i];
      std::uint32_t* s = sums + 4 * i;
      s[0] += std::uint32_t{p.a} * p.b;
      s[1] += std::uint32_t{p.a} * p.g;
      s[2] += std::uint32_t{p.a} * p.r;
      s[3] += p.a;
    }
  }
}

void bilinear_row(const BilinearTable& columns, const ColorBgra* pixels, std::uint32_t src_w, std::uint32_t src_h,
                  float sy, ColorBgra* out) {
  const float v = sy - 0.5f;
  const auto j = static_cast<std::int64_t>(v);  // v ≥ 0, so this is the floor
  const float fy = v - static_cast<float>(j);
  std::uint32_t x = 0;
  // Where the right or lower taps fall outside the source, the general
  // sampler counts them as transparent.
  if (j + 1 < src_h) {
    const ColorBgra* top = pixels + static_cast<std::size_t>(j) * src_w;
    const ColorBgra* bottom = top + src_w;
    if (use_vectors()) {
      x = columns.inside / lane_group * lane_group;
      bilinear_span_avx2(columns, top, bottom, fy, x, out);
    }
    for (; x < columns.inside; ++x) {
      const std::int32_t i = columns.left[x];
      const float fx = columns.fx[x];
      PremulSum sum;
      add_tap(sum, (1 - fx) * (1 - fy), top[i]);
      add_tap(sum, fx * (1 - fy), top[i + 1]);
      add_tap(sum, (1 - fx) * fy, bottom[i]);
      add_tap(sum, fx * fy, bottom[i + 1]);
      out[x] = sum.a <= 0 ? transparent
                          : ColorBgra{round_byte(sum.b / sum.a), round_byte(sum.g / sum.a), round_byte(sum.r / sum.a),
                                      round_byte(sum.a)};
    }
  }
  for (; x < columns.width; ++x) {
    const PremulSum sum = bilinear_sum(pixels, src_w, src_h, columns.sx[x], sy);
    out[x] = sum.a <= 0 ? transparent
                        : ColorBgra{round_byte(sum.b / sum.a), round_byte(sum.g / sum.a), round_byte(sum.r / sum.a),
                                    round_byte(sum.a)};
  }
}

}  // namespace detail

namespace {

using detail::BilinearTable;
using detail::RowTaps;
using detail::TapTable;

// Rows per pool item: enough work to amortise the scheduling, enough items to balance the workers.
std::uint32_t rows_per_item(std::uint32_t rows, std::uint64_t work_per_row) {
  const std::uint64_t by_work =
      std::max<std::uint64_t>(1, (std::uint64_t{1} << 17) / std::max<std::uint64_t>(work_per_row, 1));
  const std::uint64_t by_balance = std::max<std::uint64_t>(1, rows / (std::uint64_t{pool_concurrency()} * 4));
  return static_cast<std::uint32_t>(std::min<std::uint64_t>({by_work, by_balance, 64}));
}

// ---- Nearest neighbour ------------------------------------------------------

// Source index for destination position k along an axis from src to dst positions, or -1 outside.
std::int32_t nearest_index(std::uint32_t k, std::uint32_t src, std::uint32_t dst) {
  const double s = std::trunc((k + 0.5) * src / dst);
  return s >= 0 && s < src ? static_cast<std::int32_t>(s) : -1;
}

void resample_rows_nearest_neighbor(std::uint32_t y, const Surface& src, std::span<const std::int32_t> columns,
                                    std::uint32_t src_h, std::uint32_t dst_h, std::span<ColorBgra> out) {
  const std::int32_t sy = nearest_index(y, src_h, dst_h);
  if (sy < 0) return;  // the row stays transparent
  const ColorBgra* row = src.row(static_cast<std::uint32_t>(sy)).data();
  for (std::size_t x = 0; x < out.size(); ++x) {
    const std::int32_t sx = columns[x];
    out[x] = sx >= 0 ? row[sx] : transparent;
  }
}

// ---- Bilinear ---------------------------------------------------------------

// Clamped to the centres of the edge pixels, in double, then stored as float.
float bilinear_coordinate(std::uint32_t k, std::uint32_t src, std::uint32_t dst) {
  return static_cast<float>(std::clamp((k + 0.5) * src / dst, 0.5, src - 0.5));
}

BilinearTable bilinear_table(std::uint32_t src_w, std::uint32_t dst_w) {
  BilinearTable t;
  t.width = dst_w;
  const std::uint32_t padded = detail::padded_width(dst_w);
  t.sx.resize(padded, 0.5f);
  t.left.resize(padded);
  t.fx.resize(padded);
  for (std::uint32_t x = 0; x < dst_w; ++x) {
    const float sx = bilinear_coordinate(x, src_w, dst_w);
    const float u = sx - 0.5f;
    // u ≥ 0 and at most src_w − 1 when src_w is exact in float; beyond
    // that, the general sampler (used for every column at or after the first
    // whose right tap is outside) checks each tap.
    const auto i = static_cast<std::int64_t>(u);
    t.sx[x] = sx;
    t.left[x] = static_cast<std::int32_t>(std::min<std::int64_t>(i, std::numeric_limits<std::int32_t>::max()));
    t.fx[x] = u - static_cast<float>(i);
    if (t.inside == x && i + 1 < src_w) t.inside = x + 1;
  }
  return t;
}

void resample_rows_bilinear(std::uint32_t y, const Surface& src, const BilinearTable& columns, std::uint32_t src_h,
                            std::uint32_t dst_h, std::span<ColorBgra> out) {
  detail::bilinear_row(columns, src.pixels().data(), src.width(), src_h, bilinear_coordinate(y, src_h, dst_h),
                       out.data());
}

// ---- Tap tables for the weighted kernels ---------------------------------------

// Taps [first, first + weights.size()) of one axis; the weights of those outside [0, extent) become 0.
void put_column(TapTable& t, std::uint32_t x, std::int64_t first, std::span<const double> weights,
                std::uint32_t extent) {
  for (std::uint32_t k = 0; k < t.taps; ++k) {
    const std::int64_t i = first + k;
    const bool inside = k < weights.size() && i >= 0 && i < extent;
    t.index[std::size_t{k} * t.stride + x] = static_cast<std::int32_t>(std::clamp<std::int64_t>(i, 0, extent - 1));
    t.weight[std::size_t{k} * t.stride + x] = inside ? weights[k] : 0.0;
  }
}

TapTable tap_table(std::uint32_t width, std::uint32_t taps) {
  TapTable t;
  t.width = width;
  t.stride = detail::padded_width(width);
  t.taps = (taps + detail::tap_block - 1) / detail::tap_block * detail::tap_block;
  t.index.assign(std::size_t{t.taps} * t.stride, 0);
  t.weight.assign(std::size_t{t.taps} * t.stride, 0.0);
  return t;
}

void put_row(RowTaps& r, const Surface& src, std::int64_t first, std::span<const double> weights) {
  r.rows.clear();
  r.weights.clear();
  const std::int64_t extent = src.height();
  for (std::size_t k = 0; k < weights.size(); ++k) {
    const std::int64_t j = first + static_cast<std::int64_t>(k);
    r.rows.push_back(src.pixels().data() +
                     static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, extent - 1)) * src.width());
    r.weights.push_back(j >= 0 && j < extent ? weights[k] : 0.0);
  }
}

// ---- Bicubic (uniform cubic B-spline) ----------------------------------------

double truncated_cube(double u) { return u >= 0 ? u * u * u : 0; }

double cubic_bspline(double t) {
  return (truncated_cube(t + 2) - 4 * truncated_cube(t + 1) + 6 * truncated_cube(t) - 4 * truncated_cube(t - 1)) / 6;
}

// The four taps of one destination column (or row): weights and the first source index.
struct CubicTaps {
  double weights[4];
  std::int64_t first;
};

// The first and last destination positions land on the first and last source positions.
CubicTaps cubic_taps(std::uint32_t k, std::uint32_t src, std::uint32_t dst) {
  const double u = static_cast<double>(k) * (src - 1) / (dst - 1);
  const double whole = std::floor(u);
  const double f = u - whole;
  return {{cubic_bspline(-1 - f), cubic_bspline(-f), cubic_bspline(1 - f), cubic_bspline(2 - f)},
          static_cast<std::int64_t>(whole) - 1};
}

// Per destination column: the four weights and source columns first … first + 3.
TapTable bicubic_table(std::uint32_t src_w, std::uint32_t dst_w) {
  TapTable t = tap_table(dst_w, 4);
  for (std::uint32_t x = 0; x < dst_w; ++x) {
    const CubicTaps c = cubic_taps(x, src_w, dst_w);
    put_column(t, x, c.first, c.weights, src_w);
  }
  detail::find_contiguous_taps(t);
  return t;
}

void resample_rows_bicubic(std::uint32_t y, const Surface& src, const TapTable& columns, std::uint32_t src_h,
                           std::uint32_t dst_h, std::span<ColorBgra> out, RowTaps& scratch) {
  const CubicTaps rows = cubic_taps(y, src_h, dst_h);
  put_row(scratch, src, rows.first, rows.weights);
  detail::weighted_row(columns, scratch, out.data());
}

// ---- Area averaging ------------------------------------------------------------

// The footprint [start, end] of one destination column (or row) in source units.
struct Footprint {
  double start, end;
};

Footprint footprint(std::uint32_t k, std::uint32_t src, std::uint32_t dst) {
  return {static_cast<double>(k) * src / dst, (static_cast<double>(k) + 1) * src / dst};
}

// The source pixels a footprint covers, from ⌊start⌋ to ⌊end − 0.00001⌋ (the
// small amount drops a pixel the end merely touches) and within the source,
// with their overlap lengths. No pixels when the last is before the first.
std::int64_t area_weights(Footprint f, std::uint32_t src, std::vector<double>& weights) {
  weights.clear();
  const double first = std::floor(f.start), last = std::floor(f.end - 0.00001);
  if (last < first) return 0;
  const auto begin = static_cast<std::int64_t>(first);
  const std::int64_t end = std::min(static_cast<std::int64_t>(last), std::int64_t{src} - 1);
  for (std::int64_t i = begin; i <= end; ++i) {
    const double lo = static_cast<double>(i);
    weights.push_back(std::max(0.0, std::min(lo + 1, f.end) - std::max(lo, f.start)));
  }
  return begin;
}

// When every overlap is a whole pixel or nothing (whole shrink factors), the
// double sums of the area kernel are sums of integers far below 2^53: exact in
// any order. Such rows are then summed in integers, columns of the footprint
// rows first, with the same sums and the same final divisions in double.
struct UnitSpans {
  bool usable = false;
  std::vector<std::int64_t> begin, end;  // per destination column: the source columns of weight 1
  std::int64_t max_span = 0;
  std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = 0;  // all of them, when any
};

// The range of weight-1 taps when the weights are all 0 or 1 and the ones are
// contiguous; none otherwise.
std::optional<std::pair<std::int64_t, std::int64_t>> unit_span(std::int64_t first, std::span<const double> weights) {
  std::int64_t begin = 0, end = 0;
  for (std::size_t k = 0; k < weights.size(); ++k) {
    if (weights[k] == 0) continue;
    if (weights[k] != 1) return std::nullopt;
    const std::int64_t i = first + static_cast<std::int64_t>(k);
    if (begin == end)
      begin = i;
    else if (i != end)
      return std::nullopt;
    end = i + 1;
  }
  return std::pair{begin, end};
}

// Per destination column: the footprint and the overlap weights of the source columns it covers.
TapTable area_table(std::uint32_t src_w, std::uint32_t dst_w, UnitSpans& spans) {
  std::vector<Footprint> footprints(dst_w);
  std::vector<double> weights;
  std::uint32_t taps = 0;
  for (std::uint32_t x = 0; x < dst_w; ++x) {
    footprints[x] = footprint(x, src_w, dst_w);
    area_weights(footprints[x], src_w, weights);
    taps = std::max(taps, static_cast<std::uint32_t>(weights.size()));
  }
  TapTable t = tap_table(dst_w, taps);
  spans.usable = true;
  spans.begin.resize(dst_w);
  spans.end.resize(dst_w);
  for (std::uint32_t x = 0; x < dst_w; ++x) {
    const std::int64_t first = area_weights(footprints[x], src_w, weights);
    put_column(t, x, first, weights, src_w);
    const auto span = unit_span(first, weights);
    if (!span) spans.usable = false;
    if (!spans.usable) continue;
    std::tie(spans.begin[x], spans.end[x]) = *span;
    if (span->first == span->second) continue;
    spans.max_span = std::max(spans.max_span, span->second - span->first);
    spans.lo = std::min(spans.lo, span->first);
    spans.hi = std::max(spans.hi, span->second);
  }
  detail::find_contiguous_taps(t);
  return t;
}

using Sum4 = std::uint32_t __attribute__((vector_size(16)));  // Σa·b, Σa·g, Σa·r, Σa

// An area row whose row and column weights are all 0 or 1: the rows summed
// per source column, then the columns of each footprint.
void unit_area_row(const Surface& src, const UnitSpans& spans, std::int64_t row_begin, std::int64_t row_end,
                   std::vector<const ColorBgra*>& rows, std::vector<Sum4>& columns, std::span<ColorBgra> out) {
  if (spans.hi <= spans.lo) return;  // no column covers a whole source pixel: all transparent
  const std::int64_t lo = spans.lo, hi = spans.hi;
  rows.clear();
  for (std::int64_t j = row_begin; j < row_end; ++j) rows.push_back(src.row(static_cast<std::uint32_t>(j)).data() + lo);
  columns.resize(static_cast<std::size_t>(hi - lo));
  detail::unit_column_sums(rows.data(), rows.size(), columns.size(), reinterpret_cast<std::uint32_t*>(columns.data()));
  const Sum4* sums = columns.data() - lo;
  const auto row_count = static_cast<double>(row_end - row_begin);
  for (std::size_t x = 0; x < out.size(); ++x) {
    Sum4 s{0, 0, 0, 0};
    for (std::int64_t i = spans.begin[x]; i < spans.end[x]; ++i) s += sums[i];
    const double count = row_count * static_cast<double>(spans.end[x] - spans.begin[x]);
    if (count <= 0 || s[3] == 0) continue;  // stays transparent
    const double wa = s[3];
    out[x] = {detail::round_byte(s[0] / wa), detail::round_byte(s[1] / wa), detail::round_byte(s[2] / wa),
              detail::round_byte(wa / count)};
  }
}

struct AreaScratch {
  RowTaps rows;
  std::vector<double> weights;
  std::vector<Sum4> columns;
};

void resample_rows_best_quality(std::uint32_t y, const Surface& src, const TapTable& columns, const UnitSpans& spans,
                                std::uint32_t src_h, std::uint32_t dst_h, std::span<ColorBgra> out,
                                AreaScratch& scratch) {
  const std::int64_t first = area_weights(footprint(y, src_h, dst_h), src_h, scratch.weights);
  if (scratch.weights.empty()) return;  // the row stays transparent
  if (spans.usable) {
    const auto rows = unit_span(first, scratch.weights);
    // Sums stay exact in 32 bits up to 65536 pixels of 255 · 255.
    if (rows && (rows->second - rows->first) * spans.max_span <= 65536) {
      unit_area_row(src, spans, rows->first, rows->second, scratch.rows.rows, scratch.columns, out);
      return;
    }
  }
  put_row(scratch.rows, src, first, scratch.weights);
  detail::weighted_row(columns, scratch.rows, out.data());
}

// ---- Driver ------------------------------------------------------------------

enum class Kernel { NearestNeighbor, Bilinear, Bicubic, AreaAverage };

Kernel choose_kernel(ResizeMethod method, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
  const bool cubic_fits = sw >= 2 && sh >= 2 && dw >= 2 && dh >= 2;
  switch (method) {
    case ResizeMethod::BestQuality:
      if (dw < sw && dh < sh) return Kernel::AreaAverage;
      return cubic_fits ? Kernel::Bicubic : Kernel::NearestNeighbor;
    case ResizeMethod::Bicubic:
      return cubic_fits ? Kernel::Bicubic : Kernel::NearestNeighbor;
    case ResizeMethod::Bilinear:
      return Kernel::Bilinear;
    case ResizeMethod::NearestNeighbor:
      return Kernel::NearestNeighbor;
  }
  panic("unknown resize method");
}

// Runs row(y, out_row, scratch) for every destination row on the pool; each
// pool item has its own scratch, made once per item, not per row or pixel.
template <typename Scratch, typename Row>
void for_each_row(Surface& out, std::uint64_t work_per_row, Row&& row) {
  const std::uint32_t w = out.width();
  ColorBgra* pixels = out.pixels_mut().data();
  parallel_rows(out.height(), rows_per_item(out.height(), work_per_row), [&](std::uint32_t y0, std::uint32_t y1) {
    Scratch scratch;
    for (std::uint32_t y = y0; y < y1; ++y) row(y, std::span<ColorBgra>(pixels + std::size_t{y} * w, w), scratch);
  });
}

struct NoScratch {};

}  // namespace

std::string_view resize_method_name(ResizeMethod method) {
  switch (method) {
    case ResizeMethod::BestQuality:
      return "Best Quality";
    case ResizeMethod::Bicubic:
      return "Bicubic";
    case ResizeMethod::Bilinear:
      return "Bilinear";
    case ResizeMethod::NearestNeighbor:
      return "Nearest Neighbor";
  }
  return "";
}

Surface resize_surface(const Surface& src, std::uint32_t width, std::uint32_t height, ResizeMethod method) {
  const std::uint32_t sw = src.width(), sh = src.height();
  if (width == sw && height == sh) return src;
  constexpr std::uint32_t max_extent = std::numeric_limits<std::int32_t>::max();
  KYR_CHECK(sw <= max_extent && sh <= max_extent && width <= max_extent && height <= max_extent,
            "surface too large to resample");
  Surface out(width, height);
  // Nothing to sample from: every kernel gives transparent pixels (bilinear
  // would have an empty clamp range, so it is kept away from this case).
  if (out.is_empty() || sw == 0 || sh == 0) return out;

  const std::uint32_t dw = width, dh = height;
  switch (choose_kernel(method, sw, sh, dw, dh)) {
    case Kernel::NearestNeighbor: {
      std::vector<std::int32_t> columns(dw);
      for (std::uint32_t x = 0; x < dw; ++x) columns[x] = nearest_index(x, sw, dw);
      for_each_row<NoScratch>(out, dw, [&](std::uint32_t y, std::span<ColorBgra> row, NoScratch&) {
        resample_rows_nearest_neighbor(y, src, columns, sh, dh, row);
      });
      break;
    }
    case Kernel::Bilinear: {
      const BilinearTable columns = bilinear_table(sw, dw);
      for_each_row<NoScratch>(out, std::uint64_t{dw} * 4, [&](std::uint32_t y, std::span<ColorBgra> row, NoScratch&) {
        resample_rows_bilinear(y, src, columns, sh, dh, row);
      });
      break;
    }
    case Kernel::Bicubic: {
      const TapTable columns = bicubic_table(sw, dw);
      for_each_row<RowTaps>(out, std::uint64_t{dw} * 16, [&](std::uint32_t y, std::span<ColorBgra> row, RowTaps& s) {
        resample_rows_bicubic(y, src, columns, sh, dh, row, s);
      });
      break;
    }
    case Kernel::AreaAverage: {
      UnitSpans spans;
      const TapTable columns = area_table(sw, dw, spans);
      const std::uint64_t row_taps = std::uint64_t{sh} / dh + 2;
      for_each_row<AreaScratch>(out, dw * columns.taps * row_taps,
                                [&](std::uint32_t y, std::span<ColorBgra> row, AreaScratch& s) {
                                  resample_rows_best_quality(y, src, columns, spans, sh, dh, row, s);
                                });
      break;
    }
  }
  return out;
}

}  // namespace kyr_core
