/*
 * Computes the row widths of a disc, empties a window's histograms and finds a percentile by
 * walking up one channel's bins.
 */
#include "disc_histogram.hpp"

namespace kyr_effects::detail {

std::vector<std::int32_t> disc_half_widths(std::int32_t radius) {
  if (radius < 0) return {};
  const std::int64_t r = radius;
  // ((2r + 1)² + 2) / 4 = r² + r: the disc reaches half a pixel past r.
  const std::int64_t limit = ((2 * r + 1) * (2 * r + 1) + 2) / 4;
  std::vector<std::int32_t> widths(static_cast<std::size_t>(r) + 1);
  // Widths never grow with i, so j continues from the previous row. For r = 2 the limit is 6 and
  // the widths are 2, 2, 1.
  std::int64_t j = r;
  for (std::int64_t i = 0; i <= r; ++i) {
    while (j > 0 && i * i + j * j > limit) --j;
    widths[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(j);
  }
  return widths;
}

void DiscHistogram::clear() {
  blue.fill(0);
  green.fill(0);
  red.fill(0);
  alpha.fill(0);
  count = 0;
  alpha_sum = 0;
}

Percentile histogram_percentile(const Bins& bins, std::int64_t rank) {
  std::int32_t v = 0;
  while (v < 255 && bins[static_cast<std::size_t>(v)] == 0) ++v;
  return histogram_percentile(bins, {v, 0}, rank);
}

Percentile histogram_percentile(const Bins& bins, Percentile from, std::int64_t rank) {
  // `reached` counts the values below v, so a search for a higher rank can resume here.
  std::int32_t v = from.value;
  std::int64_t reached = from.reached;
  while (v < 255 && reached < rank) reached += bins[static_cast<std::size_t>(v++)];
  return {v, reached};
}

}  // namespace kyr_effects::detail
