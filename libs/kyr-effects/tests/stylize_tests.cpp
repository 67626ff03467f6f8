/*
 * Checks the disc histogram and the effects built on discs and 3 × 3 kernels, from the parts up to
 * whole renders. Disc widths, percentile search and histogram bookkeeping are tested first,
 * because the Outline reference further down is made of them. The kernel and Outline references
 * then recompute each pixel from scratch and must equal the render exactly, including its
 * rounding. Tables of single pixels pin down flat areas, borders and extreme settings with numbers
 * that do not depend on those references.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "disc_histogram.hpp"
#include "pixel_cases.hpp"
#include "stylize.hpp"
#include "support.hpp"

namespace kyr_effects {
namespace {

using detail::Bins;
using detail::DiscHistogram;
using detail::histogram_percentile;
using detail::Percentile;
using test::random_surface;
using test::render;

// ---------------------------------------------------------------------------
// The disc and its histogram

TEST(DiscHalfWidths, MatchTheWorkedDiscs) {
  using V = std::vector<std::int32_t>;
  // Entry i is the half-width of the rows at distance i from the centre, so radius r gives r + 1
  // entries and a negative radius gives none. Radius 1 gives {1, 1}, a full 3 × 3 square.
  EXPECT_EQ(detail::disc_half_widths(-1), V{});
  EXPECT_EQ(detail::disc_half_widths(0), V{0});
  EXPECT_EQ(detail::disc_half_widths(1), (V{1, 1}));
  EXPECT_EQ(detail::disc_half_widths(2), (V{2, 2, 1}));
  EXPECT_EQ(detail::disc_half_widths(3), (V{3, 3, 2, 1}));
  EXPECT_EQ(detail::disc_half_widths(4), (V{4, 4, 4, 3, 2}));
  EXPECT_EQ(detail::disc_half_widths(6), (V{6, 6, 6, 5, 5, 4, 2}));
  // The definition, for every radius offered.
  for (std::int32_t r = 0; r <= detail::max_disc_radius; ++r) {
    const V widths = detail::disc_half_widths(r);
    ASSERT_EQ(widths.size(), static_cast<std::size_t>(r) + 1);
    // A half-width j is the largest with i² + j² ≤ r² + r. For r = 4 the limit is 20: row 3 leaves
    // 11, so j = 3, and row 4 leaves 4, so j = 2.
    const std::int64_t limit = std::int64_t{r} * r + r;
    for (std::int64_t i = 0; i <= r; ++i) {
      const std::int64_t j = widths[static_cast<std::size_t>(i)];
      ASSERT_LE(i * i + j * j, limit) << r << " " << i;
      // Checks that j could not be one larger. At j = r nothing needs checking, since (r + 1)²
      // alone already exceeds r² + r.
      if (j < r) {
        ASSERT_GT(i * i + (j + 1) * (j + 1), limit) << r << " " << i;
      }
    }
  }
}

// Builds bins from (value, count) pairs and leaves the others at 0. Values must be below 256, and
// a repeated value keeps its last count, since counts are assigned and not added.
Bins bins_of(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> counts) {
  Bins b{};
  for (const auto& [value, n] : counts) b[value] = n;
  return b;
}

// The second number in expected is the total count in the bins below the reported value. A
// continued search needs it to go on without counting again from 0.
struct PercentileCase {
  const char* name;
  Bins bins;
  std::int64_t rank;
  Percentile expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name of a failing case instead
// of its raw bytes.
void PrintTo(const PercentileCase& c, std::ostream* os) { *os << c.name; }

class HistogramPercentile : public testing::TestWithParam<PercentileCase> {};

TEST_P(HistogramPercentile, SearchesFromTheLowestValuePresent) {
  const PercentileCase& c = GetParam();
  EXPECT_EQ(histogram_percentile(c.bins, c.rank), c.expected);
  // The cursor the effects use gives the same value wherever it starts from.
  for (const std::uint32_t start : {0u, 1u, 40u, 255u}) {
    // The call to below is made only to move the cursor to its start position, so its result is
    // dropped. The percentile must not depend on where the cursor was left by an earlier pixel.
    detail::BinCursor cursor;
    (void)cursor.below(c.bins, start);
    EXPECT_EQ(cursor.percentile(c.bins, c.rank), c.expected.value) << "from " << start;
  }
}

// The result is the first value, from the lowest one present, with at least rank counts below it,
// and at most 255. In the spread case rank 3 is met below 11 by 2 + 1 counts, while rank 4 needs
// the bin at 200 as well and so gives 201 with 7 below. A rank of 0 or less stops at the lowest
// value present.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistogramPercentile,
    testing::Values(PercentileCase{"flat_rank_0", bins_of({{40, 9}}), 0, {40, 0}},
                    PercentileCase{"flat_rank_1", bins_of({{40, 9}}), 1, {41, 9}},
                    PercentileCase{"flat_rank_all", bins_of({{40, 9}}), 9, {41, 9}},
                    PercentileCase{"rank_past_count", bins_of({{40, 9}}), 10, {255, 9}},
                    PercentileCase{"only_255", bins_of({{255, 5}}), 3, {255, 0}},
                    PercentileCase{"empty", Bins{}, 0, {255, 0}}, PercentileCase{"empty_rank_1", Bins{}, 1, {255, 0}},
                    PercentileCase{"254_and_255", bins_of({{254, 2}, {255, 3}}), 0, {254, 0}},
                    PercentileCase{"254_reached", bins_of({{254, 2}, {255, 3}}), 2, {255, 2}},
                    PercentileCase{"spread", bins_of({{3, 2}, {10, 1}, {200, 4}}), 3, {11, 3}},
                    PercentileCase{"spread_rank_4", bins_of({{3, 2}, {10, 1}, {200, 4}}), 4, {201, 7}},
                    PercentileCase{"negative_rank", bins_of({{7, 1}, {9, 1}}), -5, {7, 0}}),
    [](const testing::TestParamInfo<PercentileCase>& info) { return std::string(info.param.name); });

TEST(HistogramPercentile, ContinuedSearchEqualsAFreshOne) {
  // The counts add up to 20, so the ranks run from below zero to past the total. For example, low
  // 4 stops at 13 with 1 + 3 counts below, and going on to high 6 adds the two at 13 and stops at
  // 14. The high rank is never less than the low one here.
  const Bins b = bins_of({{0, 1}, {12, 3}, {13, 2}, {90, 6}, {254, 1}, {255, 7}});
  for (std::int64_t low = -1; low <= 20; ++low)
    for (std::int64_t high = low; high <= 21; ++high)
      EXPECT_EQ(histogram_percentile(b, histogram_percentile(b, low), high).value, histogram_percentile(b, high).value)
          << low << " " << high;
}

TEST(DiscHistogram, CountingAndWeightedModes) {
  // By default each pixel adds 1 to a bin of each channel, alpha included, and remove takes the
  // same amounts away again. A sliding window depends on the two cancelling exactly.
  DiscHistogram counting;
  counting.add({10, 20, 30, 40});
  counting.add({10, 21, 31, 0});
  EXPECT_EQ(counting.count, 2);
  EXPECT_EQ(counting.blue[10], 2u);
  EXPECT_EQ(counting.alpha[0], 1u);
  EXPECT_EQ(counting.alpha[40], 1u);
  counting.remove({10, 20, 30, 40});
  EXPECT_EQ(counting.blue[10], 1u);
  EXPECT_EQ(counting.green[20], 0u);
  EXPECT_EQ(counting.count, 1);

  DiscHistogram weighted;
  // The mode is set before the first add, since a pixel has to be removed with the same weight it
  // was added with. In this mode a pixel adds its alpha to the colour bins: 40 + 0 + 200 = 240 for
  // blue 10. A transparent pixel leaves no trace in the bins but still raises count.
  weighted.mode = detail::HistogramMode::Weighted;
  weighted.add({10, 20, 30, 40});
  weighted.add({10, 21, 31, 0});
  weighted.add({10, 20, 30, 200});
  EXPECT_EQ(weighted.blue[10], 240u);
  EXPECT_EQ(weighted.green[21], 0u);
  EXPECT_EQ(weighted.alpha_sum, 240u);
  EXPECT_EQ(weighted.count, 3);
  EXPECT_EQ(weighted.alpha, Bins{});
  weighted.remove({10, 20, 30, 200});
  EXPECT_EQ(weighted.red[30], 40u);
  EXPECT_EQ(weighted.alpha_sum, 40u);
  // Clearing resets the counts and the alpha sum but keeps the mode, so a histogram can be reused
  // for the next window without setting it again.
  weighted.clear();
  EXPECT_EQ(weighted.count, 0);
  EXPECT_EQ(weighted.alpha_sum, 0u);
  EXPECT_EQ(weighted.mode, detail::HistogramMode::Weighted);
}

// ---------------------------------------------------------------------------
// The directional kernels

TEST(DirectionalKernel, OuterWeightsTurnWithTheAngle) {
  // The nine weights are stored row by row, with the centre at index 4, and the second argument is
  // the centre weight. Half a turn negates each outer weight, though only up to the rounding of
  // the trigonometric functions, hence the tolerance.
  const detail::Kernel k0 = detail::directional_kernel(0, 0), k180 = detail::directional_kernel(180, 1);
  EXPECT_DOUBLE_EQ(k0[3], 1);   // left
  EXPECT_DOUBLE_EQ(k0[5], -1);  // right
  EXPECT_DOUBLE_EQ(k0[4], 0);
  EXPECT_DOUBLE_EQ(k180[4], 1);
  double sum = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    if (i == 4) continue;
    sum += k0[i];
    EXPECT_NEAR(k180[i], -k0[i], 1e-15) << i;
  }
  EXPECT_NEAR(sum, 0, 1e-15);
}

// The kernel effects computed tap by tap, as plainly as they are described.
Surface kernel_reference(const Surface& src, const detail::Kernel& k, bool emboss) {
  Surface out(src.width(), src.height());
  const std::int64_t w = src.width(), h = src.height();
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      double s[3] = {0, 0, 0};
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
          // Taps outside the source add nothing, as if they were black. This is why a plain white
          // image still shows an edge at its right border at angle 0: the positive left weights
          // have no right neighbours to cancel them.
          if (x + dx < 0 || x + dx >= w || y + dy < 0 || y + dy >= h) continue;
          const ColorBgra p = src.at(static_cast<std::uint32_t>(x + dx), static_cast<std::uint32_t>(y + dy));
          const double weight = k[static_cast<std::size_t>((dy + 1) * 3 + dx + 1)];
          if (emboss) {
            // The luminance weights add up to 65536, so after the shift a gray pixel keeps its
            // exact value. The shift rounds each tap down before it is weighted, so weighting the
            // channels first would give other sums.
            s[0] += weight * ((7471 * p.b + 19595 * p.r + 38470 * p.g) >> 16);
          } else {
            s[0] += weight * p.b;
            s[1] += weight * p.g;
            s[2] += weight * p.r;
          }
        }
      // Truncation makes the tiniest rounding error visible: 89.9999 becomes 89. The taps
      // therefore have to be summed in an order that gives the same rounding as the effect.
      const auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::trunc(v), 0.0, 255.0)); };
      ColorBgra& o = out.row_mut(static_cast<std::uint32_t>(y))[static_cast<std::size_t>(x)];
      if (emboss) {
        // The sum is truncated towards zero before 128 is added. A sum of −0.7 gives 128, whereas
        // adding first and truncating 127.3 would give 127.
        const auto v = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::trunc(s[0])) + 128, 0, 255));
        o = {v, v, v, 255};
      } else {
        o = {byte(s[0]), byte(s[1]), byte(s[2]), 255};
      }
    }
  return out;
}

TEST(KernelEffects, MatchThePlainTapByTapSums) {
  // EdgeDetect and Emboss use centre weight 0 and Relief uses 1, so Relief keeps the colour of
  // flat areas while the other two cancel it.
  const Surface src = random_surface(23, 17, 3);
  for (const double angle : {0.0, 45.0, -73.5, 180.0}) {
    EXPECT_EQ(render(EffectKind::EdgeDetect, src, {angle}).surface(),
              kernel_reference(src, detail::directional_kernel(angle, 0), false))
        << angle;
    EXPECT_EQ(render(EffectKind::Relief, src, {angle}).surface(),
              kernel_reference(src, detail::directional_kernel(angle, 1), false))
        << angle;
    EXPECT_EQ(render(EffectKind::Emboss, src, {angle}).surface(),
              kernel_reference(src, detail::directional_kernel(angle, 0), true))
        << angle;
  }
}

// Worked values: one pixel of a render of a small source.
class StylizeWorked : public testing::TestWithParam<test::PixelCase> {};

TEST_P(StylizeWorked, Pixel) { test::expect_pixels(GetParam()); }

Surface flat(ColorBgra p, std::uint32_t w = 9, std::uint32_t h = 9) { return Surface::filled(w, h, p); }

// The replaced pixel (4, 4) is the middle of the 9 × 9 surface, so a window of radius 1 around it
// or a neighbour lies wholly inside.
Surface with_centre(ColorBgra around, ColorBgra centre) {
  Surface s = flat(around);
  s.row_mut(4)[4] = centre;
  return s;
}

// For Outline, a flat colour below 255 has its high percentile at v + 1, which is why alpha 200
// turns into 201. A flat 255 cannot go higher, so lo and hi are equal and that channel stays 255
// even at full intensity.
INSTANTIATE_TEST_SUITE_P(
    Cases, StylizeWorked,
    testing::Values(test::one_pixel("edge_detect_flat_is_black", EffectKind::EdgeDetect, {45.0},
                                    flat({90, 150, 210, 255}), 4, 4, {0, 0, 0, 255}),
                    // The outer weights cancel only up to rounding: a sum a hair below v
                    // truncates to v − 1 for some values (90 here), v for most.
                    test::one_pixel("relief_flat_keeps_colour", EffectKind::Relief, {45.0}, flat({90, 150, 210, 255}),
                                    4, 4, {89, 150, 210, 255}),
                    test::one_pixel("emboss_flat_is_mid_gray", EffectKind::Emboss, {0.0}, flat({90, 150, 210, 255}), 4,
                                    4, {128, 128, 128, 255}),
                    test::one_pixel("edge_detect_top_left_white_is_black", EffectKind::EdgeDetect, {0.0},
                                    flat({255, 255, 255, 255}), 0, 0, {0, 0, 0, 255}),
                    test::one_pixel("edge_detect_top_right_white_is_white", EffectKind::EdgeDetect, {0.0},
                                    flat({255, 255, 255, 255}), 8, 0, {255, 255, 255, 255}),
                    test::one_pixel("transparent_colour_counts_and_result_is_opaque", EffectKind::Relief, {45.0},
                                    flat({120, 150, 210, 0}), 4, 4, {120, 150, 210, 255}),
                    test::one_pixel("one_pixel_edge_detect", EffectKind::EdgeDetect, {45.0},
                                    flat({9, 99, 199, 7}, 1, 1), 0, 0, {0, 0, 0, 255}),
                    test::one_pixel("one_pixel_relief", EffectKind::Relief, {45.0}, flat({9, 99, 199, 7}, 1, 1), 0, 0,
                                    {9, 99, 199, 255}),
                    test::one_pixel("one_pixel_emboss", EffectKind::Emboss, {12.0}, flat({9, 99, 199, 7}, 1, 1), 0, 0,
                                    {128, 128, 128, 255}),
                    // A bright left neighbour at angle 0 weighs positive; at 180 negative.
                    test::one_pixel("edge_detect_left_bright", EffectKind::EdgeDetect, {0.0},
                                    [] {
                                      Surface s = flat({0, 0, 0, 255});
                                      // Row 4, column 3 is the left neighbour of the checked
                                      // pixel. Its weight is 1 at angle 0, so the sum is 100.
                                      s.row_mut(4)[3] = {100, 100, 100, 255};
                                      return s;
                                    }(),
                                    4, 4, {100, 100, 100, 255}),
                    test::one_pixel("edge_detect_left_bright_reversed", EffectKind::EdgeDetect, {180.0},
                                    [] {
                                      Surface s = flat({0, 0, 0, 255});
                                      // At 180 degrees the same neighbour has weight −1, so the
                                      // sum is −100 and the clamp gives 0.
                                      s.row_mut(4)[3] = {100, 100, 100, 255};
                                      return s;
                                    }(),
                                    4, 4, {0, 0, 0, 255}),
                    test::one_pixel("outline_flat_is_white", EffectKind::Outline, {std::int32_t{3}, std::int32_t{50}},
                                    flat({90, 150, 210, 255}), 4, 4, {255, 255, 255, 255}),
                    // Intensity 100: the low rank is 0, so lo = v and hi = v + 1.
                    test::one_pixel("outline_flat_full_intensity", EffectKind::Outline,
                                    {std::int32_t{3}, std::int32_t{100}}, flat({90, 150, 255, 255}), 4, 4,
                                    {254, 254, 255, 255}),
                    test::one_pixel("outline_alpha_200_becomes_201", EffectKind::Outline,
                                    {std::int32_t{3}, std::int32_t{50}}, flat({90, 150, 210, 200}), 4, 4,
                                    {255, 255, 255, 201}),
                    test::one_pixel("outline_intensity_0_is_white", EffectKind::Outline,
                                    {std::int32_t{2}, std::int32_t{0}},
                                    with_centre({0, 0, 0, 255}, {255, 255, 255, 255}), 4, 4, {255, 255, 255, 255}),
                    // Thickness 1 is the 3 × 3 square: one white pixel among 9 black ones.
                    // Ranks 2 and 6 (of 9): lo = 1, hi = 1 → 255 everywhere.
                    test::one_pixel("outline_thickness_1_square", EffectKind::Outline,
                                    {std::int32_t{1}, std::int32_t{50}},
                                    with_centre({0, 0, 0, 255}, {255, 255, 255, 255}), 5, 5, {255, 255, 255, 255}),
                    // Intensity 90 on the same square: ranks 0 and 8: lo = 0, hi = 1 → 254.
                    test::one_pixel("outline_thickness_1_high_intensity", EffectKind::Outline,
                                    {std::int32_t{1}, std::int32_t{90}},
                                    with_centre({0, 0, 0, 255}, {200, 200, 200, 255}), 5, 5, {254, 254, 254, 255})),
    test::case_name);

// Outline computed per pixel from a freshly filled disc with the plain search.
Surface outline_reference(const Surface& src, std::int32_t radius, std::int64_t intensity) {
  const std::vector<std::int32_t> widths = detail::disc_half_widths(radius);
  Surface out(src.width(), src.height());
  const std::int64_t w = src.width(), h = src.height();
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      // A new histogram for each pixel starts in counting mode, so transparent pixels weigh as
      // much as opaque ones.
      DiscHistogram hist;
      for (std::int64_t dy = -radius; dy <= radius; ++dy) {
        if (y + dy < 0 || y + dy >= h) continue;
        const std::int64_t hw = widths[static_cast<std::size_t>(std::abs(dy))];
        for (std::int64_t dx = -hw; dx <= hw; ++dx)
          if (x + dx >= 0 && x + dx < w)
            hist.add(src.at(static_cast<std::uint32_t>(x + dx), static_cast<std::uint32_t>(y + dy)));
      }
      // The two ranks lie on either side of the median, further apart as intensity grows. With 21
      // pixels and intensity 150 they are −1050 / 200 = −5 and 5250 / 200 = 26, which the search
      // turns into the lowest value present and 255. A negative intensity puts low above high.
      const std::int64_t low = (100 - intensity) * hist.count / 200, high = (100 + intensity) * hist.count / 200;
      std::array<std::int32_t, 4> lo, hi;
      const std::array<const Bins*, 4> bins{&hist.blue, &hist.green, &hist.red, &hist.alpha};
      for (std::size_t c = 0; c < 4; ++c) {
        const Percentile l = histogram_percentile(*bins[c], low);
        lo[c] = l.value;
        // The high search goes on from the full low result, value and count below it, instead of
        // starting again from the lowest bin.
        hi[c] = histogram_percentile(*bins[c], l, high).value;
      }
      // Equal percentiles give 255 and a wide spread gives a dark value, so outlines come out dark
      // on white. Alpha is treated differently: it is the high percentile itself, not a
      // difference.
      const auto spread = [&](std::size_t c) { return static_cast<std::uint8_t>(255 - (hi[c] - lo[c])); };
      out.row_mut(static_cast<std::uint32_t>(y))[static_cast<std::size_t>(x)] = {spread(0), spread(1), spread(2),
                                                                                 static_cast<std::uint8_t>(hi[3])};
    }
  return out;
}

TEST(Outline, SlidingWindowMatchesAFreshDiscPerPixel) {
  // The pairs below include radius 1, whose disc is the 3 × 3 square, and radius 9, which from the
  // middle row reaches all 19 rows. Intensities of −30 and 150 check that values outside 0 to 100
  // follow the same rank formula.
  Surface src = random_surface(31, 19, 4);
  // Runs of equal values as well as noise.
  for (std::uint32_t y = 0; y < 19; y += 3)
    for (ColorBgra& p : src.row_mut(y)) p = {50, 60, 70, 255};
  for (const auto& [radius, intensity] : {std::pair{1, 50}, {2, 100}, {3, 0}, {5, 73}, {9, 20}, {4, -30}, {2, 150}})
    EXPECT_EQ(render(EffectKind::Outline, src, {std::int32_t{radius}, std::int32_t{intensity}}).surface(),
              outline_reference(src, radius, intensity))
        << radius << " " << intensity;
}

}  // namespace
}  // namespace kyr_effects
