#pragma once
// The sliding circular neighbourhood of the local-histogram effects: the
// disc's half width per row, the channel histograms of the pixels inside it,
// the percentile search over one channel, a cursor that keeps a percentile up
// to date while the disc slides, and the walk that slides the disc along one
// output row.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kyr_core/check.hpp"
#include "kyr_core/color.hpp"
#include "kyr_core/surface.hpp"

namespace kyr_effects::detail {

using kyr_core::ColorBgra;
using kyr_core::Surface;

// The largest disc radius any effect offers; larger values are clamped to it
// before the table is built, so a row's window fits a fixed array.
inline constexpr std::int32_t max_disc_radius = 200;

// Entry i (0 ≤ i ≤ r) is the largest j in 0 … r with i² + j² ≤ r² + r; the
// disc is every (dx, dy) with |dy| ≤ r and |dx| ≤ entry |dy|. Empty for r < 0.
std::vector<std::int32_t> disc_half_widths(std::int32_t radius);

// 256 bins of one channel. 32 bits suffice: a disc of radius 200 holds fewer
// than 2^18 pixels, and alpha-weighted bins stay below 255 times that.
using Bins = std::array<std::uint32_t, 256>;

enum class HistogramMode : bool { Counting, Weighted };

// The pixels of one window. Counting mode counts each pixel once in the bin of
// each of its four channel values; weighted mode adds the pixel's alpha to the
// bins of its colour values and to alpha_sum, and leaves the alpha bins alone.
struct DiscHistogram {
  Bins blue{};
  Bins green{};
  Bins red{};
  Bins alpha{};
  std::int64_t count = 0;
  std::uint64_t alpha_sum = 0;
  HistogramMode mode = HistogramMode::Counting;

  void clear();
  void add(ColorBgra p) { change(p, 1); }
  void remove(ColorBgra p) { change(p, -1); }

 private:
  void change(ColorBgra p, std::int32_t sign) {
    const auto s = static_cast<std::uint32_t>(sign);  // ±1, wrapping
    if (mode == HistogramMode::Counting) {
      blue[p.b] += s;
      green[p.g] += s;
      red[p.r] += s;
      alpha[p.a] += s;
    } else {
      const std::uint32_t w = s * p.a;
      blue[p.b] += w;
      green[p.g] += w;
      red[p.r] += w;
      alpha_sum += static_cast<std::uint64_t>(static_cast<std::int64_t>(sign) * p.a);
    }
    count += sign;
  }
};

// A value 0 … 255 and the running count the search reached.
struct Percentile {
  std::int32_t value = 0;
  std::int64_t reached = 0;
  friend constexpr bool operator==(Percentile, Percentile) = default;
};

// From the lowest non-empty bin among 0 … 254 (255 when there is none), the
// first value whose count of smaller values reaches the rank, at most 255.
Percentile histogram_percentile(const Bins& bins, std::int64_t rank);
// The same search continued from an earlier result towards a higher rank.
Percentile histogram_percentile(const Bins& bins, Percentile from, std::int64_t rank);

// A position v in one channel's bins with the number of window pixels below
// it, kept exact while pixels come and go, so that a percentile or a count
// below a value costs only the distance the answer moved since the last pixel.
// Starts (and restarts after the bins are cleared) at v = 0.
class BinCursor {
 public:
  void reset() { v_ = 0, below_ = 0; }
  void added(std::uint32_t value) { below_ += value < v_; }
  void removed(std::uint32_t value) { below_ -= value < v_; }

  // histogram_percentile(bins, rank).value.
  std::int32_t percentile(const Bins& bins, std::int64_t rank) {
    if (rank <= 0) {
      // The lowest value present: one below the answer for rank 1, except
      // that the search never looks at bin 255 on its own.
      const std::uint32_t v = seek(bins, 1);
      return v == 255 && bins[254] == 0 ? 255 : static_cast<std::int32_t>(v) - 1;
    }
    return static_cast<std::int32_t>(seek(bins, rank));
  }

  // The number of window pixels whose value is below `value`.
  std::int64_t below(const Bins& bins, std::uint32_t value) {
    while (v_ < value) below_ += bins[v_++];
    while (v_ > value) below_ -= bins[--v_];
    return below_;
  }

 private:
  // The smallest v in 1 … 255 with count(< v) ≥ rank, or 255; rank ≥ 1.
  std::uint32_t seek(const Bins& bins, std::int64_t rank) {
    while (below_ < rank && v_ < 255) below_ += bins[v_++];
    while (v_ > 1 && below_ - bins[v_ - 1] >= rank) below_ -= bins[--v_];
    return v_;
  }

  std::uint32_t v_ = 0;
  std::int64_t below_ = 0;
};

// Whether every source pixel that a disc of radius r can reach along source
// row py, from column x0 for `width` columns, is opaque: the alpha percentile
// of every such window is then 255, and its alpha bins need not be kept.
inline bool disc_area_opaque(const Surface& source, std::uint32_t x0, std::uint32_t width, std::uint32_t py,
                             std::int32_t r) {
  const std::int64_t w = source.width(), h = source.height();
  const std::int64_t left = std::max<std::int64_t>(std::int64_t{x0} - r, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{x0} + width + r, w);
  const std::int64_t top = std::max<std::int64_t>(std::int64_t{py} - r, 0);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{py} + r + 1, h);
  for (std::int64_t y = top; y < bottom; ++y) {
    const ColorBgra* row = source.row(static_cast<std::uint32_t>(y)).data();
    std::uint32_t all = 255;
    for (std::int64_t x = left; x < right; ++x) all &= row[x].a;
    if (all != 255) return false;
  }
  return true;
}

// Slides the disc of `half_widths` (radius = size − 1, at most max_disc_radius)
// along source row `py`, from source column x0 for `width` columns. The window
// is the disc around the current pixel clipped to the source: rows outside it
// are left out, and so are columns. `window` gets clear(), add(pixel) and
// remove(pixel); emit(col) is called for every output column with the window
// around source column x0 + col.
template <typename Window, typename Emit>
void slide_disc(const Surface& source, std::uint32_t x0, std::uint32_t width, std::uint32_t py,
                std::span<const std::int32_t> half_widths, Window& window, Emit&& emit) {
  struct DiscRow {
    const ColorBgra* pixels;
    std::int64_t half_width;
  };
  const auto r = static_cast<std::int64_t>(half_widths.size()) - 1;
  KYR_CHECK(r >= 0 && r <= max_disc_radius, "disc radius out of range");
  if (width == 0) return;
  const std::int64_t w = source.width(), h = source.height(), y = py;
  std::array<DiscRow, 2 * max_disc_radius + 1> rows;
  std::size_t n = 0;
  for (std::int64_t dy = -std::min(y, r); dy <= std::min(h - 1 - y, r); ++dy)
    rows[n++] = {source.row(static_cast<std::uint32_t>(y + dy)).data(),
                 half_widths[static_cast<std::size_t>(dy < 0 ? -dy : dy)]};
  const std::span<const DiscRow> disc(rows.data(), n);

  window.clear();
  for (const DiscRow& row : disc) {
    const std::int64_t lo = std::max<std::int64_t>(x0 - row.half_width, 0);
    const std::int64_t hi = std::min<std::int64_t>(x0 + row.half_width, w - 1);
    for (std::int64_t c = lo; c <= hi; ++c) window.add(row.pixels[c]);
  }
  for (std::uint32_t col = 0;; ++col) {
    emit(col);
    if (col + 1 >= width) break;
    const std::int64_t px = std::int64_t{x0} + col;
    if (px >= r && px + r + 1 < w) {
      // Both ends of every disc row lie inside the source.
      for (const DiscRow& row : disc) {
        window.remove(row.pixels[px - row.half_width]);
        window.add(row.pixels[px + row.half_width + 1]);
      }
    } else {
      for (const DiscRow& row : disc) {
        if (px - row.half_width >= 0) window.remove(row.pixels[px - row.half_width]);
        if (px + row.half_width + 1 < w) window.add(row.pixels[px + row.half_width + 1]);
      }
    }
  }
}

}  // namespace kyr_effects::detail
