/*
 * Counts how often each byte value occurs per colour channel inside a rectangle, and derives
 * levels settings from those counts. Rows are counted in parallel into arrays local to each task,
 * merged into shared atomic totals and copied to the result after the pool call. The levels step
 * runs that count first, then takes a low mark, a high mark and a rounded mean from each channel
 * and turns them into input bounds and a gamma. Channels are indexed blue, green, red; alpha is
 * not counted.
 */
#include "kyr_effects/histogram.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "kyr_core/parallel.hpp"

namespace kyr_effects {

namespace {

// Rows per pool task: enough work to pay for merging a 768-entry partial count.
constexpr std::uint32_t rows_per_task = 16;

}  // namespace

ChannelHistogram channel_histogram(const kyr_core::Surface& surface, kyr_core::RectI rect) {
  ChannelHistogram out;
  // Clipped to the surface: x from −5 to 10 on a surface 8 wide counts columns 0 to 7.
  const std::int64_t left = std::max<std::int64_t>(rect.x, 0), top = std::max<std::int64_t>(rect.y, 0);
  const std::int64_t right = std::min<std::int64_t>(rect.right(), surface.width());
  const std::int64_t bottom = std::min<std::int64_t>(rect.bottom(), surface.height());
  // An empty intersection must leave here, because the unsigned casts below would turn a negative
  // size into a huge one.
  if (left >= right || top >= bottom) return out;

  std::array<std::array<std::atomic<std::uint64_t>, 256>, 3> totals{};
  const auto first_row = static_cast<std::uint32_t>(top);
  const auto x0 = static_cast<std::size_t>(left), count = static_cast<std::size_t>(right - left);
  kyr_core::parallel_rows(static_cast<std::uint32_t>(bottom - top), rows_per_task,
                          [&](std::uint32_t begin, std::uint32_t end) {
                            // At most 16 rows of at most 2^32 pixels: 64-bit partial counts.
                            std::array<std::array<std::uint64_t, 256>, 3> part{};
                            for (std::uint32_t j = begin; j < end; ++j) {
                              for (const kyr_core::ColorBgra p : surface.row(first_row + j).subspan(x0, count)) {
                                ++part[0][p.b];
                                ++part[1][p.g];
                                ++part[2][p.r];
                              }
                            }
                            // Additions commute, so relaxed order is enough, and skipping empty
                            // bins saves contended atomic writes.
                            for (std::size_t c = 0; c < 3; ++c)
                              for (std::size_t v = 0; v < 256; ++v)
                                if (part[c][v]) totals[c][v].fetch_add(part[c][v], std::memory_order_relaxed);
                          });
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t v = 0; v < 256; ++v) out.counts[c][v] = totals[c][v].load(std::memory_order_relaxed);
  return out;
}

LevelsConfig auto_levels(const kyr_core::Surface& surface, kyr_core::RectI rect) {
  const ChannelHistogram h = channel_histogram(surface, rect);
  LevelsConfig config;
  for (std::size_t c = 0; c < 3; ++c) {
    const auto& counts = h.counts[c];
    std::uint64_t total = 0;
    double weighted = 0;
    for (std::size_t i = 0; i < 256; ++i) {
      total += counts[i];
      weighted += static_cast<double>(i) * static_cast<double>(counts[i]);
    }
    const double n = static_cast<double>(total);

    // The first value at which the running count passes the given share.
    const auto mark = [&](double share) -> std::int32_t {
      std::uint64_t running = 0;
      for (std::size_t i = 0; i < 256; ++i) {
        running += counts[i];
        // Strictly greater: of 1000 pixels, the low mark is the value of the 6th in ascending
        // order and the high mark that of the 996th.
        if (static_cast<double>(running) > n * share) return static_cast<std::int32_t>(i);
      }
      // Reached only when nothing was counted, since otherwise the full count exceeds either
      // share.
      return 0;
    };
    const std::int32_t low = mark(0.005), high = mark(0.995);
    const std::int32_t mean = total == 0 ? 0 : std::min(static_cast<std::int32_t>(weighted / n + 0.5), 255);

    double gamma = 1.0;
    if (low < mean && mean < high) {
      // Solves ratio^gamma = 1/2, so the mean lands mid-range. With low 50, mean 100 and high 250
      // the ratio is 0.25 and gamma 0.5. The strict comparisons above keep the ratio between 0 and
      // 1, so the logarithm is finite and not zero.
      gamma = -std::numbers::ln2 / std::log(static_cast<double>(mean - low) / static_cast<double>(high - low));
      gamma = std::clamp(gamma, 0.1, 10.0);
    }
    config.in_low[c] = static_cast<std::uint8_t>(low);
    // A channel of one single value gets equal bounds, which is_usable rejects for the whole
    // configuration.
    config.in_high[c] = static_cast<std::uint8_t>(high);
    config.out_low[c] = 0;
    config.out_high[c] = 255;
    config.gamma[c] = static_cast<float>(gamma);
  }
  return config;
}

}  // namespace kyr_effects
