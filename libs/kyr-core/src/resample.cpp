#include "kyr_core/resample.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"
#include "sampling.hpp"

namespace kyr_core {

namespace {

// Four lanes per pixel: blue, green, red and one more (alpha or a constant 1),
// so one vector operation forms the same per-channel products and sums a
// scalar loop would, in the same order and with the same rounding.
using V4f = float __attribute__((vector_size(16)));
using V4d = double __attribute__((vector_size(32)));
using V4u32 = std::uint32_t __attribute__((vector_size(16)));
using V4u8 = std::uint8_t __attribute__((vector_size(4)));

V4u8 bytes_of(ColorBgra p) { return V4u8{p.b, p.g, p.r, p.a}; }

// Rows per pool item: enough work to amortise the scheduling, enough items to balance the workers.
std::uint32_t rows_per_item(std::uint32_t rows, std::uint64_t work_per_row) {
  const std::uint64_t by_work = std::max<std::uint64_t>(1, (std::uint64_t{1} << 17) / std::max<std::uint64_t>(work_per_row, 1));
  const std::uint64_t by_balance = std::max<std::uint64_t>(1, rows / (std::uint64_t{pool_concurrency()} * 4));
  return static_cast<std::uint32_t>(std::min<std::uint64_t>({by_work, by_balance, 64}));
}

// ---- Nearest neighbour ------------------------------------------------------

// Source index of destination position k of `dst` along an axis of `src`, or -1 outside.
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

// Per destination column: the source x (the table proper) and what the
// sampler derives from it, taken out of the pixel loop.
struct BilinearColumn {
  float sx;
  std::int32_t i;  // ⌊sx − 0.5⌋
  float fx;        // sx − 0.5 − i
};

// Clamped to the centres of the edge pixels, in double, then stored as float.
float bilinear_coordinate(std::uint32_t k, std::uint32_t src, std::uint32_t dst) {
  return static_cast<float>(std::clamp((k + 0.5) * src / dst, 0.5, src - 0.5));
}

inline void add_tap(V4f& sum, float w, ColorBgra p) {
  V4f c = __builtin_convertvector(bytes_of(p), V4f);
  const float wa = w * c[3];
  c[3] = 1;
  sum += wa * c;
}

ColorBgra finish_bilinear(PremulSum s) {
  if (s.a <= 0) return transparent;
  return {detail::round_byte(s.b / s.a), detail::round_byte(s.g / s.a), detail::round_byte(s.r / s.a),
          detail::round_byte(s.a)};
}

void resample_rows_bilinear(std::uint32_t y, const Surface& src, std::span<const BilinearColumn> columns,
                            std::uint32_t src_h, std::uint32_t dst_h, std::span<ColorBgra> out) {
  const float sy = bilinear_coordinate(y, src_h, dst_h);
  const float v = sy - 0.5f;
  const auto j = static_cast<std::int64_t>(v);  // v ≥ 0
  const float fy = v - static_cast<float>(j);
  const std::uint32_t src_w = src.width();
  const ColorBgra* pixels = src.pixels().data();
  // Positions whose four taps are not all inside go through the general sampler,
  // which treats the outside taps as transparent.
  const bool rows_inside = j + 1 < src_h;
  const ColorBgra* top = pixels + static_cast<std::size_t>(j) * src_w;
  const ColorBgra* bottom = top + src_w;
  for (std::size_t x = 0; x < out.size(); ++x) {
    const BilinearColumn c = columns[x];
    if (!rows_inside || c.i + 1 >= static_cast<std::int64_t>(src_w)) {
      out[x] = finish_bilinear(detail::bilinear_sum(pixels, src_w, src_h, c.sx, sy));
      continue;
    }
    const float fx = c.fx;
    V4f sum{0, 0, 0, 0};
    add_tap(sum, (1 - fx) * (1 - fy), top[c.i]);
    add_tap(sum, fx * (1 - fy), top[c.i + 1]);
    add_tap(sum, (1 - fx) * fy, bottom[c.i]);
    add_tap(sum, fx * fy, bottom[c.i + 1]);
    out[x] = finish_bilinear({sum[0], sum[1], sum[2], sum[3]});
  }
}

// ---- Weighted sums shared by bicubic and area averaging ----------------------

// Σw, and Σw·a·b, Σw·a·g, Σw·a·r, Σw·a in the lanes of `premul`.
struct WeightedSum {
  double w = 0;
  V4d premul{0, 0, 0, 0};

  void add(double weight, ColorBgra p) {
    w += weight;
    V4d c = __builtin_convertvector(bytes_of(p), V4d);
    const double wa = weight * c[3];
    c[3] = 1;
    premul += wa * c;
  }

  ColorBgra finish() const {
    const double wa = premul[3];
    if (w <= 0 || wa <= 0) return transparent;
    return {detail::round_byte(premul[0] / wa), detail::round_byte(premul[1] / wa),
            detail::round_byte(premul[2] / wa), detail::round_byte(wa / w)};
  }
};

// ---- Bicubic (uniform cubic B-spline) ----------------------------------------

double truncated_cube(double u) { return u >= 0 ? u * u * u : 0; }

double cubic_bspline(double t) {
  return (truncated_cube(t + 2) - 4 * truncated_cube(t + 1) + 6 * truncated_cube(t) - 4 * truncated_cube(t - 1)) / 6;
}

// The four taps of one destination column (or row).
struct CubicTaps {
  double weights[4];
  std::int32_t first;  // index of the first of the four source columns
};

// The first and last destination positions land on the first and last source positions.
CubicTaps cubic_taps(std::uint32_t k, std::uint32_t src, std::uint32_t dst) {
  const double u = static_cast<double>(k) * (src - 1) / (dst - 1);
  const double whole = std::floor(u);
  const double f = u - whole;
  return {{cubic_bspline(-1 - f), cubic_bspline(-f), cubic_bspline(1 - f), cubic_bspline(2 - f)},
          static_cast<std::int32_t>(whole) - 1};
}

void resample_rows_bicubic(std::uint32_t y, const Surface& src, std::span<const CubicTaps> columns,
                           std::uint32_t src_h, std::uint32_t dst_h, std::span<ColorBgra> out) {
  const CubicTaps rows = cubic_taps(y, src_h, dst_h);
  const std::int64_t src_w = src.width();
  for (std::size_t x = 0; x < out.size(); ++x) {
    const CubicTaps& c = columns[x];
    WeightedSum sum;
    for (int j = 0; j < 4; ++j) {
      const std::int64_t sy = std::int64_t{rows.first} + j;
      if (sy < 0 || sy >= src_h) continue;
      const ColorBgra* row = src.row(static_cast<std::uint32_t>(sy)).data();
      for (int i = 0; i < 4; ++i) {
        const std::int64_t sx = std::int64_t{c.first} + i;
        if (sx < 0 || sx >= src_w) continue;
        sum.add(rows.weights[j] * c.weights[i], row[sx]);
      }
    }
    out[x] = sum.finish();
  }
}

// ---- Area averaging ------------------------------------------------------------

// The footprint [start, end] of one destination column (or row) in source units.
struct Footprint {
  double start, end;
};

Footprint footprint(std::uint32_t k, std::uint32_t src, std::uint32_t dst) {
  return {static_cast<double>(k) * src / dst, (static_cast<double>(k) + 1) * src / dst};
}

// The covered source pixels of a footprint and their overlap lengths; the
// weights of one axis, found once per column (or row).
struct AreaTaps {
  std::int64_t first = 0;
  std::vector<double> weights;  // empty when the last pixel is before the first
};

void area_taps(Footprint f, std::uint32_t src, AreaTaps& taps) {
  taps.weights.clear();
  const double first = std::floor(f.start), last = std::floor(f.end - 0.00001);
  if (last < first) return;
  taps.first = static_cast<std::int64_t>(first);
  // Pixels beyond the source edge are not part of the block.
  const std::int64_t end = std::min(static_cast<std::int64_t>(last), std::int64_t{src} - 1);
  for (std::int64_t i = taps.first; i <= end; ++i) {
    const double lo = static_cast<double>(i);
    taps.weights.push_back(std::max(0.0, std::min(lo + 1, f.end) - std::max(lo, f.start)));
  }
}

// Column table of the area kernel: the footprints themselves, and the tap
// weights derived from them, flattened.
struct AreaColumns {
  std::vector<Footprint> footprints;
  std::vector<std::int64_t> first;         // per column
  std::vector<std::uint32_t> tap_offsets;  // per column, into weights; one extra at the end
  std::vector<double> weights;
};

void resample_rows_best_quality(std::uint32_t y, const Surface& src, const AreaColumns& columns,
                                std::uint32_t src_h, std::uint32_t dst_h, std::span<ColorBgra> out) {
  AreaTaps rows;
  area_taps(footprint(y, src_h, dst_h), src_h, rows);
  if (rows.weights.empty()) return;  // the row stays transparent
  for (std::size_t x = 0; x < out.size(); ++x) {
    const std::uint32_t t0 = columns.tap_offsets[x], t1 = columns.tap_offsets[x + 1];
    if (t0 == t1) continue;
    const ColorBgra* base = src.pixels().data() + columns.first[x];
    WeightedSum sum;
    for (std::size_t j = 0; j < rows.weights.size(); ++j) {
      const ColorBgra* row = base + static_cast<std::size_t>(rows.first + j) * src.width();
      const double wy = rows.weights[j];
      for (std::uint32_t t = t0; t < t1; ++t) sum.add(columns.weights[t] * wy, row[t - t0]);
    }
    out[x] = sum.finish();
  }
}

// ---- Driver ------------------------------------------------------------------

enum class Kernel { NearestNeighbor, Bilinear, Bicubic, AreaAverage };

Kernel choose_kernel(ResizeMethod method, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
  const bool cubic_fits = sw >= 2 && sh >= 2 && dw >= 2 && dh >= 2;
  switch (method) {
    case ResizeMethod::BestQuality:
      if (dw < sw && dh < sh) return Kernel::AreaAverage;
      return cubic_fits ? Kernel::Bicubic : Kernel::NearestNeighbor;
    case ResizeMethod::Bicubic: return cubic_fits ? Kernel::Bicubic : Kernel::NearestNeighbor;
    case ResizeMethod::Bilinear: return Kernel::Bilinear;
    case ResizeMethod::NearestNeighbor: return Kernel::NearestNeighbor;
  }
  panic("unknown resize method");
}

// Runs row(y, out_row) for every destination row on the pool.
template <typename Row>
void for_each_row(Surface& out, std::uint64_t work_per_row, Row&& row) {
  const std::uint32_t w = out.width();
  ColorBgra* pixels = out.pixels_mut().data();
  parallel_rows(out.height(), rows_per_item(out.height(), work_per_row), [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) row(y, std::span<ColorBgra>(pixels + std::size_t{y} * w, w));
  });
}

}  // namespace

std::string_view resize_method_name(ResizeMethod method) {
  switch (method) {
    case ResizeMethod::BestQuality: return "Best Quality";
    case ResizeMethod::Bicubic: return "Bicubic";
    case ResizeMethod::Bilinear: return "Bilinear";
    case ResizeMethod::NearestNeighbor: return "Nearest Neighbor";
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
  // Nothing to sample from: every kernel would give (or, for bilinear, has no
  // defined answer other than) transparent pixels.
  if (out.is_empty() || sw == 0 || sh == 0) return out;

  const std::uint32_t dw = width, dh = height;
  switch (choose_kernel(method, sw, sh, dw, dh)) {
    case Kernel::NearestNeighbor: {
      std::vector<std::int32_t> columns(dw);
      for (std::uint32_t x = 0; x < dw; ++x) columns[x] = nearest_index(x, sw, dw);
      for_each_row(out, dw, [&](std::uint32_t y, std::span<ColorBgra> row) {
        resample_rows_nearest_neighbor(y, src, columns, sh, dh, row);
      });
      break;
    }
    case Kernel::Bilinear: {
      std::vector<BilinearColumn> columns(dw);
      for (std::uint32_t x = 0; x < dw; ++x) {
        const float sx = bilinear_coordinate(x, sw, dw);
        const float u = sx - 0.5f;
        const auto i = static_cast<std::int32_t>(u);  // u ≥ 0
        columns[x] = {sx, i, u - static_cast<float>(i)};
      }
      for_each_row(out, std::uint64_t{dw} * 4, [&](std::uint32_t y, std::span<ColorBgra> row) {
        resample_rows_bilinear(y, src, columns, sh, dh, row);
      });
      break;
    }
    case Kernel::Bicubic: {
      std::vector<CubicTaps> columns(dw);
      for (std::uint32_t x = 0; x < dw; ++x) columns[x] = cubic_taps(x, sw, dw);
      for_each_row(out, std::uint64_t{dw} * 16, [&](std::uint32_t y, std::span<ColorBgra> row) {
        resample_rows_bicubic(y, src, columns, sh, dh, row);
      });
      break;
    }
    case Kernel::AreaAverage: {
      AreaColumns columns;
      columns.footprints.resize(dw);
      columns.first.resize(dw);
      columns.tap_offsets.resize(dw + 1);
      AreaTaps taps;
      for (std::uint32_t x = 0; x < dw; ++x) {
        columns.footprints[x] = footprint(x, sw, dw);
        area_taps(columns.footprints[x], sw, taps);
        columns.first[x] = taps.first;
        columns.tap_offsets[x] = static_cast<std::uint32_t>(columns.weights.size());
        columns.weights.insert(columns.weights.end(), taps.weights.begin(), taps.weights.end());
      }
      columns.tap_offsets[dw] = static_cast<std::uint32_t>(columns.weights.size());
      const std::uint64_t taps_per_pixel = (std::uint64_t{sw} / dw + 2) * (std::uint64_t{sh} / dh + 2);
      for_each_row(out, dw * taps_per_pixel, [&](std::uint32_t y, std::span<ColorBgra> row) {
        resample_rows_best_quality(y, src, columns, sh, dh, row);
      });
      break;
    }
  }
  return out;
}

}  // namespace kyr_core
