/*
 * Compares flood_fill() with hand-drawn masks, with single pixel pairs around the tolerance
 * threshold, and with a slow reference fill on random pictures. Local mode must reach matching
 * pixels through 4-way steps from the seed, while global mode takes them wherever they lie. The
 * drawn tests go from text to Surface through drawn() and from Mask back to text through
 * picture(). The random tests share ExpectLikeReference(), which runs both modes and checks the
 * bytes first and the bounds after. Their generators start from fixed numbers, so a failing round
 * comes up again on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "kyr_core/debug_print.hpp"
#include "kyr_core/flood.hpp"

namespace kyr_core {
namespace {

constexpr ColorBgra white{255, 255, 255, 255};
constexpr ColorBgra black{0, 0, 0, 255};

// '#' black, '.' white, one string per row.
Surface drawn(const std::vector<std::string>& rows) {
  // The first row sets the width, so there must be at least one row and the others must be no
  // shorter.
  Surface s(static_cast<std::uint32_t>(rows[0].size()), static_cast<std::uint32_t>(rows.size()));
  for (std::uint32_t y = 0; y < s.height(); ++y)
    for (std::uint32_t x = 0; x < s.width(); ++x) s.row_mut(y)[x] = rows[y][x] == '#' ? black : white;
  return s;
}

// The mask back as a picture: '#' for 255, '.' for 0, '?' for anything else.
std::vector<std::string> picture(const Mask& mask) {
  std::vector<std::string> rows;
  for (std::uint32_t y = 0; y < mask.height(); ++y) {
    std::string row;
    for (std::uint8_t v : mask.row(y)) row += v == 255 ? '#' : v == 0 ? '.' : '?';
    rows.push_back(row);
  }
  return rows;
}

// Straightforward reference: the distance written out, breadth-first 4-way search.
bool reference_match(ColorBgra s, ColorBgra p, std::uint32_t t) {
  const auto sq = [](int d) { return d * d; };
  // The alpha difference counts in full, while colour differences are scaled by the seed's alpha
  // alone, so swapping seed and pixel can change the answer. Channels promote to int, which lets a
  // difference go negative before it is squared. The +1 before the shift makes a full difference
  // under an opaque seed cost (255·65026) >> 8 = 64771.
  const long long d = sq(s.a - p.a) + ((s.a * (sq(s.b - p.b) + 1)) >> 8) + ((s.a * (sq(s.g - p.g) + 1)) >> 8) +
                      ((s.a * (sq(s.r - p.r) + 1)) >> 8);
  return d <= 4LL * t * t;
}

// The seed must lie inside the surface, since it is read without a check. Pixels are compared with
// the seed colour and not with the neighbour they were reached from, so a slow gradient can't
// carry the fill away from the seed.
std::vector<std::uint8_t> reference_fill(const Surface& s, std::uint32_t x, std::uint32_t y, std::uint32_t t,
                                         bool global) {
  const std::uint32_t w = s.width(), h = s.height();
  const ColorBgra seed = s.at(x, y);
  std::vector<std::uint8_t> out(std::size_t{w} * h, 0);
  if (global) {
    for (std::uint32_t j = 0; j < h; ++j)
      for (std::uint32_t i = 0; i < w; ++i) out[j * w + i] = reference_match(seed, s.at(i, j), t) ? 255 : 0;
    return out;
  }
  std::deque<std::pair<std::uint32_t, std::uint32_t>> queue{{x, y}};
  // The seed needs no match test: its distance to itself is three times (alpha·1) >> 8, which is 0
  // even at alpha 255.
  out[y * w + x] = 255;
  while (!queue.empty()) {
    const auto [i, j] = queue.front();
    queue.pop_front();
    // Signed 64-bit coordinates turn a step left of column 0 into -1, which the range check below
    // catches; in 32-bit unsigned it would wrap to a huge column.
    const std::pair<std::int64_t, std::int64_t> next[] = {{i - 1LL, j}, {i + 1LL, j}, {i, j - 1LL}, {i, j + 1LL}};
    for (const auto& [ni, nj] : next) {
      if (ni < 0 || nj < 0 || ni >= w || nj >= h) continue;
      const std::size_t k = static_cast<std::size_t>(nj * w + ni);
      if (out[k] != 0 ||
          !reference_match(seed, s.at(static_cast<std::uint32_t>(ni), static_cast<std::uint32_t>(nj)), t))
        continue;
      // Marking a pixel when it is queued, not when it is taken out, keeps it from being queued
      // again by another neighbour.
      out[k] = 255;
      queue.emplace_back(ni, nj);
    }
  }
  return out;
}

TEST(FloodFill, SeedOutsideTheSurfaceGivesAnEmptyMask) {
  const Surface s = Surface::filled(5, 3, white);
  // One step outside past each of the four edges, then the extreme values, where careless
  // arithmetic on the coordinates would overflow.
  const std::pair<std::int32_t, std::int32_t> seeds[] = {{-1, 0}, {5, 0}, {0, -1}, {0, 3}, {INT32_MIN, INT32_MAX}};
  for (const auto& [x, y] : seeds) {
    for (bool global : {false, true}) {
      // A tolerance of 256 matches any colour, so an empty mask can only come from the seed's
      // position.
      const Mask m = flood_fill(s, x, y, 256, global);
      EXPECT_EQ(m.width(), 5u);
      EXPECT_EQ(m.height(), 3u);
      EXPECT_EQ(m.bounds(), (RectI{0, 0, 0, 0})) << x << ", " << y;
      for (std::uint8_t v : m.data()) ASSERT_EQ(v, 0);
    }
  }
  // A surface without pixels has no inside, so even (0, 0) is an outside seed.
  EXPECT_EQ(flood_fill(Surface(), 0, 0, 256, false).bounds(), RectI{});
}

TEST(FloodFill, FullToleranceFillsEverythingInEitherMode) {
  // Random colours and alphas, opaque black seed: the farthest pixel still matches at t = 256.
  Surface s(19, 11);
  std::mt19937 rng(7);
  for (ColorBgra& p : s.pixels_mut()) p = ColorBgra::from_u32(rng());
  s.row_mut(4)[6] = black;
  // This corner differs from the seed by 255 in all four channels, the largest distance there is:
  // 259,338, still within 4·256² = 262,144. Without it the random colours might never come near
  // the limit.
  s.row_mut(0)[0] = ColorBgra{255, 255, 255, 0};
  for (bool global : {false, true}) {
    const Mask m = flood_fill(s, 6, 4, 256, global);
    for (std::uint8_t v : m.data()) ASSERT_EQ(v, 255);
    EXPECT_EQ(m.bounds(), (RectI{0, 0, 19, 11}));
  }
}

// The pictures keep one row per line.
// clang-format off
TEST(FloodFill, CornerNeighboursConnectOnlyGlobally) {
  const Surface s = drawn({"##...",
                           "##...",
                           "..##.",
                           "..##.",
                           "....#"});
  // The seed (1, 1) touches the next black block at (2, 2) by a corner only, so a fill that took
  // diagonal steps would run down the whole staircase.
  const Mask local = flood_fill(s, 1, 1, 0, false);
  EXPECT_EQ(picture(local), (std::vector<std::string>{"##...",
                                                      "##...",
                                                      ".....",
                                                      ".....",
                                                      "....."}));
  EXPECT_EQ(local.bounds(), (RectI{0, 0, 2, 2}));
  const Mask global = flood_fill(s, 1, 1, 0, true);
  EXPECT_EQ(picture(global), (std::vector<std::string>{"##...",
                                                       "##...",
                                                       "..##.",
                                                       "..##.",
                                                       "....#"}));
  EXPECT_EQ(global.bounds(), (RectI{0, 0, 5, 5}));
  // The two white regions, too, meet only at the corner of (4, 3) and (3, 4).
  const Mask white_region = flood_fill(s, 4, 0, 0, false);
  EXPECT_EQ(picture(white_region), (std::vector<std::string>{"..###",
                                                             "..###",
                                                             "....#",
                                                             "....#",
                                                             "....."}));
  // RectI holds x, y, width and height, not a second corner: columns 2 to 4 and rows 0 to 3 give
  // {2, 0, 3, 4}.
  EXPECT_EQ(white_region.bounds(), (RectI{2, 0, 3, 4}));
}

TEST(FloodFill, LocalFillWindsThroughASpiral) {
  const Surface s = drawn({"..........",
                           ".########.",
                           ".#......#.",
                           ".#.####.#.",
                           ".#.#..#.#.",
                           ".#.#.##.#.",
                           ".#.#....#.",
                           ".########.",
                           "..........",
                           "##########"});
  // From the inner end the path drops to row 6, climbs column 7 to row 2, runs left to column 2
  // and drops to row 6 again. A fill that swept the rows once down and once up would miss the last
  // leg. The white border outside the closed black ring must stay out.
  const Mask m = flood_fill(s, 4, 4, 0, false);
  EXPECT_EQ(picture(m), (std::vector<std::string>{"..........",
                                                  "..........",
                                                  "..######..",
                                                  "..#....#..",
                                                  "..#.##.#..",
                                                  "..#.#..#..",
                                                  "..#.####..",
                                                  "..........",
                                                  "..........",
                                                  ".........."}));
  EXPECT_EQ(m.bounds(), (RectI{2, 2, 6, 5}));
}
// clang-format on

struct MatchCase {
  const char* name;
  ColorBgra seed, pixel;
  std::uint32_t t;
  bool matches;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name on
// failure; without it the struct would be printed as raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class FloodMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(FloodMatch, FollowsTheDistanceFormulaInBothModes) {
  const MatchCase c = GetParam();
  // The two pixels are direct neighbours, so connection never decides the result and both modes
  // must give the same answer.
  Surface s(2, 1);
  s.row_mut(0)[0] = c.seed;
  s.row_mut(0)[1] = c.pixel;
  for (bool global : {false, true}) {
    const Mask m = flood_fill(s, 0, 0, c.t, global);
    EXPECT_EQ(m.at(0, 0), 255);
    EXPECT_EQ(m.at(1, 0), c.matches ? 255 : 0) << (global ? "global" : "local");
    // The seed always belongs to the mask, so a mismatch leaves a box one pixel wide, not an empty
    // one.
    EXPECT_EQ(m.bounds(), (RectI{0, 0, c.matches ? 2u : 1u, 1}));
  }
}

// Colours are given as blue, green, red, alpha. Most cases come in pairs that differ in one step
// of tolerance or channel, to pin the threshold from both sides. An alpha difference of 10 costs
// 10² = 100 unscaled, the same as a blue difference of 10 under an opaque seed, so both flip
// between t = 4 and t = 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloodMatch,
    testing::Values(
        // Opaque seed: a channel difference of 1 already costs (255·2) >> 8 = 1.
        MatchCase{"opaque_equal", {10, 20, 30, 255}, {10, 20, 30, 255}, 0, true},
        MatchCase{"opaque_off_by_one", {10, 20, 30, 255}, {11, 20, 30, 255}, 0, false},
        MatchCase{"opaque_off_by_one_t1", {10, 20, 30, 255}, {10, 20, 29, 255}, 1, true},
        // Seed alpha 100: (100·2) >> 8 = 0, but (100·5) >> 8 = 1.
        MatchCase{"alpha100_off_by_one", {10, 20, 30, 100}, {10, 21, 30, 100}, 0, true},
        MatchCase{"alpha100_off_by_two", {10, 20, 30, 100}, {10, 22, 30, 100}, 0, false},
        // Transparent seed: only alpha counts.
        MatchCase{"transparent_any_colour", {1, 2, 3, 0}, {200, 100, 50, 0}, 0, true},
        MatchCase{"transparent_alpha1", {1, 2, 3, 0}, {1, 2, 3, 1}, 0, false},
        MatchCase{"transparent_alpha1_t1", {1, 2, 3, 0}, {200, 2, 3, 1}, 1, true},
        // D = (255·101) >> 8 = 100 against T = 4·t²: 100 at t = 5, 64 at t = 4.
        MatchCase{"threshold_met", {0, 0, 0, 255}, {10, 0, 0, 255}, 5, true},
        MatchCase{"threshold_missed", {0, 0, 0, 255}, {10, 0, 0, 255}, 4, false},
        MatchCase{"alpha_difference", {0, 0, 0, 255}, {0, 0, 0, 245}, 5, true},
        MatchCase{"alpha_difference_missed", {0, 0, 0, 255}, {0, 0, 0, 245}, 4, false},
        // Farthest pixel from an opaque seed: D = 65025 + 3·64771 = 259,338, under 4·255² but over 4·254².
        MatchCase{"farthest_t255", {0, 0, 0, 255}, {255, 255, 255, 0}, 255, true},
        MatchCase{"farthest_t254", {0, 0, 0, 255}, {255, 255, 255, 0}, 254, false},
        // 4·t² does not fit 32 bits here and must not wrap to a small threshold.
        MatchCase{"huge_tolerance", {0, 0, 0, 255}, {255, 255, 255, 0}, 65536, true},
        MatchCase{"max_tolerance", {0, 0, 0, 255}, {255, 255, 255, 0}, UINT32_MAX, true}));

// The seed must lie inside the surface. A failed ASSERT leaves only this helper, so the calling
// test goes on with its next round; the round number in the message tells which one failed.
void ExpectLikeReference(const Surface& s, std::uint32_t x, std::uint32_t y, std::uint32_t t, int round) {
  for (bool global : {false, true}) {
    const Mask m = flood_fill(s, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), t, global);
    const std::vector<std::uint8_t> expected = reference_fill(s, x, y, t, global);
    // The four-iterator form compares lengths as well, so the mask must hold exactly width ×
    // height bytes with no padding between rows.
    ASSERT_TRUE(std::equal(m.data().begin(), m.data().end(), expected.begin(), expected.end()))
        << "round " << round << (global ? " global" : " local") << ", " << s.width() << " × " << s.height();
    ASSERT_EQ(m.bounds(), tight_bounds(expected, s.width(), s.height())) << "round " << round;
  }
}

std::uint8_t near(std::uint8_t v, int spread, std::mt19937& rng) {
  // The remainder runs from 0 to 2·spread and is made an int before the subtraction, so offsets
  // can be negative. With spread 16 the offset is -16 to 16, and 250 + 16 is clamped to 255 where
  // a plain cast would wrap to 10.
  return static_cast<std::uint8_t>(std::clamp(v + static_cast<int>(rng() % (2 * spread + 1)) - spread, 0, 255));
}

// Random pictures with few colours make many regions, holes and corner contacts.
TEST(FloodFill, MatchesAReferenceFillOnNoise) {
  std::mt19937 rng(42);
  // White and the near-white 250 are 3·((255·26) >> 8) = 75 apart, so they are separate regions up
  // to t = 4 (64) and merge from t = 5 (100).
  const ColorBgra palette[] = {black, white, {250, 250, 250, 255}, {0, 0, 0, 0}, {90, 30, 200, 128}};
  for (int round = 0; round < 40; ++round) {
    Surface s(1 + rng() % 40, 1 + rng() % 30);
    const std::uint32_t colours = 2 + rng() % 4;
    for (ColorBgra& p : s.pixels_mut()) p = palette[rng() % colours];
    // Shifting by 0 to 11 halves the tolerance step by step, so small values come up as often as
    // large ones. From 255 up everything matches, which holds for the four largest: 2591, 1295,
    // 647 and 323.
    const std::uint32_t t = std::uint32_t{0x0a1f} >> (rng() % 12);  // 0 … 2591
    ExpectLikeReference(s, rng() % s.width(), rng() % s.height(), t, round);
  }
}

// Wide pictures of overlapping rectangles: runs far longer than a vector or a
// block, ending anywhere, and regions that wind around them.
TEST(FloodFill, MatchesAReferenceFillOnWideShapes) {
  std::mt19937 rng(5);
  for (int round = 0; round < 30; ++round) {
    const std::uint32_t w = 60 + rng() % 300, h = 1 + rng() % 24;
    Surface s = Surface::filled(w, h, white);
    for (int i = 0, n = static_cast<int>(rng() % 12); i < n; ++i) {
      // Rectangles start inside the picture and are clipped at its right and bottom edges, so many
      // runs end exactly at a row's last pixel.
      const std::uint32_t x0 = rng() % w, y0 = rng() % h, x1 = std::min<std::uint32_t>(w, x0 + 1 + rng() % 150);
      const std::uint32_t y1 = std::min<std::uint32_t>(h, y0 + 1 + rng() % 8);
      // White rectangles drawn over black ones cut holes and notches into them, which bends the
      // regions.
      const ColorBgra c = rng() % 2 ? black : white;
      for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) s.row_mut(y)[x] = c;
    }
    ExpectLikeReference(s, rng() % w, rng() % h, 0, round);
  }
}

// Colours scattered closely around one colour put many pixels right at the threshold.
TEST(FloodFill, MatchesAReferenceFillNearTheThreshold) {
  std::mt19937 rng(9);
  for (int round = 0; round < 40; ++round) {
    const ColorBgra base = ColorBgra::from_u32(rng());
    Surface s(17 + rng() % 120, 1 + rng() % 9);
    const int spread = 1 + static_cast<int>(rng() % 16);
    // The seed is itself one of the scattered pixels, so two pixels can differ by twice the
    // spread. At spread 16 that is 32 in a channel, which costs (255·1025) >> 8 = 1020 when opaque
    // and first fits at t = 16 (1024), inside the range of 0 to 23 used below.
    for (ColorBgra& p : s.pixels_mut())
      p = {near(base.b, spread, rng), near(base.g, spread, rng), near(base.r, spread, rng), near(base.a, spread, rng)};
    ExpectLikeReference(s, rng() % s.width(), rng() % s.height(), rng() % 24, round);
  }
}

}  // namespace
}  // namespace kyr_core
