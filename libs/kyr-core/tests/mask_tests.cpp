/*
 * Tests Mask, a grid of coverage bytes with a bounding box of what is covered: how it is built
 * from rectangles, paths and polygons, and how it is shifted, combined, copied and written in
 * place. Many tests check a result twice, once through bounds() and once through fresh_bounds(),
 * which scans the bytes again, so a stale or wrong stored box shows up. The box may be looser than
 * the tight one after a shift or a preset, and those tests expect exactly that. Expected bytes
 * come from plain integer formulas written out in the tests.
 */
#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <thread>
#include <vector>

#include "kyr_core/debug_print.hpp"
#include "kyr_core/mask.hpp"
#include "kyr_core/raster.hpp"

namespace kyr_core {
namespace {

// A mask from explicit bytes, its bounds left to be computed.
Mask with_bytes(std::uint32_t w, std::uint32_t h, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> set,
                std::uint8_t value = 255) {
  // Only the listed pixels are written below, so the helper relies on a new buffer starting at
  // zero. Widening w first keeps the product out of 32-bit arithmetic.
  PixelBuffer<std::uint8_t> data(std::size_t{w} * h);
  for (auto [x, y] : set) data[std::size_t{y} * w + x] = value;
  return Mask(w, h, std::move(data));
}

// The bounds a mask would compute from its bytes now.
RectI fresh_bounds(const Mask& m) { return tight_bounds(m.data(), m.width(), m.height()); }

// Joins the points with straight lines, the first one being the move. The result of finish() is
// dereferenced unchecked, so callers must pass finite points that make a real path.
RasterPath path_of(std::initializer_list<PointF> points, bool close = true) {
  RasterPathBuilder b;
  bool first = true;
  for (PointF p : points) {
    if (first) {
      b.move_to(p);
    } else {
      b.line_to(p);
    }
    first = false;
  }
  if (close) b.close();
  return *std::move(b).finish();
}

TEST(Mask, ScaledBytesAreTheRoundedProductForEveryPairAndLength) {
  // Every pair of bytes, laid out so the vector body and the tail both see them.
  std::vector<std::uint8_t> a, b;
  for (std::uint32_t x = 0; x < 256; ++x)
    for (std::uint32_t y = 0; y < 256; ++y) {
      a.push_back(static_cast<std::uint8_t>(x));
      b.push_back(static_cast<std::uint8_t>(y));
    }
  for (const std::size_t length : {a.size(), a.size() - 7, std::size_t{15}, std::size_t{0}}) {
    std::vector<std::uint8_t> scaled(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(length));
    // Scaling is in place and rounds to nearest: 200 x 100 gives (20000 + 127) / 255 = 78, and 255
    // x 255 stays 255. The factor b is as long as the data or longer here.
    scale_bytes(scaled, b);
    for (std::size_t i = 0; i < length; ++i)
      ASSERT_EQ(scaled[i], (a[i] * b[i] + 127) / 255) << int{a[i]} << " x " << int{b[i]} << " of " << length;
  }
  // Only the shorter length is touched.
  std::vector<std::uint8_t> longer(20, 200);
  // Seventeen factors against twenty bytes: indices 0 to 16 become 0, and index 17 is the first to
  // keep its 200.
  scale_bytes(longer, std::vector<std::uint8_t>(17, 0));
  EXPECT_EQ(longer[16], 0);
  EXPECT_EQ(longer[17], 200);
}

TEST(Mask, NewIsEmptyWithZeroBounds) {
  const Mask empty(0, 0);
  EXPECT_TRUE(empty.data().empty());
  EXPECT_EQ(empty.bounds(), (RectI{0, 0, 0, 0}));
  const Mask zero(7, 3);
  EXPECT_EQ(zero.data().size(), 21u);
  EXPECT_EQ(zero.bounds(), (RectI{0, 0, 0, 0}));
  // With a height of 3 the last valid row is 2, so this asks for the first one past the end.
  EXPECT_DEATH((void)zero.row(3), "row index out of range");
}

// One input rectangle and the box it should leave after clipping to the 20 x 10 mask; an empty box
// means that nothing is covered.
struct RectCase {
  const char* name;
  RectI rect;
  RectI bounds;
};

// GoogleTest finds this overload by argument lookup and shows the case's name in its output
// instead of raw bytes.
void PrintTo(const RectCase& c, std::ostream* os) { *os << c.name; }

class FromRect : public testing::TestWithParam<RectCase> {};

TEST_P(FromRect, FillsTheClippedRectangle) {
  const RectCase c = GetParam();
  const Mask m = Mask::from_rect(20, 10, c.rect);
  EXPECT_EQ(m.bounds(), c.bounds);
  EXPECT_EQ(fresh_bounds(m), c.bounds);
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) {
      // Widening x and y to signed 64 bits keeps the comparison with the signed origin from being
      // done unsigned.
      const bool inside = !c.bounds.is_empty() && std::int64_t{x} >= c.bounds.x && x < c.bounds.right() &&
                          std::int64_t{y} >= c.bounds.y && y < c.bounds.bottom();
      ASSERT_EQ(m.at(x, y), inside ? 255 : 0) << x << ", " << y;
    }
}

constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

// The extreme cases need edges worked out in more than 32 bits: i32_max - 2 + 100 would wrap to a
// negative right edge, while i32_min + u32_max is 2147483647, well past the mask. Hanging over the
// top left, columns -3 to 2 and rows -2 to 2 leave a 3 x 3 corner.
INSTANTIATE_TEST_SUITE_P(Cases, FromRect,
                         testing::Values(RectCase{"inside", {2, 3, 5, 4}, {2, 3, 5, 4}},
                                         RectCase{"hangs over the top left", {-3, -2, 6, 5}, {0, 0, 3, 3}},
                                         RectCase{
                                             "covers everything", {i32_min, i32_min, u32_max, u32_max}, {0, 0, 20, 10}},
                                         RectCase{"entirely outside", {25, 0, 5, 5}, {}},
                                         RectCase{"right edge beyond 32 bits", {i32_max - 2, 0, 100, 5}, {}},
                                         RectCase{"zero width", {5, 5, 0, 3}, {}}));

TEST(MaskFromPath, AreaLessPathsGiveAnEmptyMask) {
  const Mask line = Mask::from_path(50, 50, path_of({{5, 10}, {40, 10}}, false), true);
  EXPECT_EQ(line, Mask(50, 50));
  EXPECT_EQ(line.bounds(), (RectI{}));
  // The triangle has area, but a mask of width 0 has no pixel to hold it.
  const Mask sized_zero = Mask::from_path(0, 50, path_of({{5, 5}, {40, 5}, {40, 40}}), true);
  EXPECT_EQ(sized_zero.width(), 0u);
  EXPECT_EQ(sized_zero.bounds(), (RectI{}));
}

TEST(MaskFromPath, BoundsAreTheTightBoxOfTheCoverage) {
  struct Case {
    const char* name;
    RasterPath path;
    bool anti_alias;
    RectI bounds;
  };
  // With soft edges a partly touched pixel counts, so x from 3.5 to 9.5 covers columns 3 to 9,
  // seven in all. With hard edges only pixels whose centre lies inside count: from 3.6 to 9.4 the
  // centres 4.5 to 8.5 qualify, which leaves columns 4 to 8.
  const Case cases[] = {
      {"whole pixels", path_of({{3, 4}, {9, 4}, {9, 8}, {3, 8}}), true, {3, 4, 6, 4}},
      {"soft edges", path_of({{3.5f, 4.25f}, {9.5f, 4.25f}, {9.5f, 8.75f}, {3.5f, 8.75f}}), true, {3, 4, 7, 5}},
      {"hard edges sample centres",
       path_of({{3.6f, 4.25f}, {9.4f, 4.25f}, {9.4f, 8.75f}, {3.6f, 8.75f}}),
       false,
       {4, 4, 5, 5}},
      {"hanging off the mask", path_of({{-30, -30}, {10, -30}, {10, 5}, {-30, 5}}), true, {0, 0, 10, 5}},
      {"entirely outside", path_of({{30, 30}, {40, 30}, {40, 40}}), true, {}},
  };
  for (const Case& c : cases) {
    const Mask m = Mask::from_path(20, 12, c.path, c.anti_alias);
    EXPECT_EQ(m.bounds(), c.bounds) << c.name;
    EXPECT_EQ(fresh_bounds(m), c.bounds) << c.name;
    // Values between 0 and 255 are legitimate on soft edges, so only the hard case goes on to the
    // check below.
    if (c.anti_alias) continue;
    for (std::uint8_t v : m.data()) ASSERT_TRUE(v == 0 || v == 255) << c.name;
  }
}

TEST(MaskFromPolygon, ClosesThePointsIntoAPolygon) {
  const std::vector<PointF> corners{{2, 1}, {12, 1}, {12, 6}, {2, 6}};
  EXPECT_EQ(Mask::from_polygon(16, 8, corners, true), Mask::from_rect(16, 8, {2, 1, 10, 5}));
  // Three points: the closing edge runs back from the last to the first.
  const Mask triangle = Mask::from_polygon(16, 16, std::vector<PointF>{{0, 0}, {16, 0}, {0, 16}}, true);
  // Half of a 16 x 16 square is 128 pixels; dividing the byte sum by 255 turns coverage into whole
  // pixels.
  EXPECT_NEAR(static_cast<double>(std::accumulate(triangle.data().begin(), triangle.data().end(), 0)) / 255, 128, 0.5);

  struct Case {
    const char* name;
    std::vector<PointF> points;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // None of these inputs encloses an area or forms a valid path, and each must give an empty mask
  // of the requested size rather than fail.
  const Case empty_cases[] = {{"one point", {{3, 3}}},
                              {"no points", {}},
                              {"collinear", {{1, 1}, {5, 5}, {9, 9}}},
                              {"not finite", {{1, 1}, {nan, 5}, {9, 1}}}};
  for (const Case& c : empty_cases) {
    const Mask m = Mask::from_polygon(16, 8, c.points, true);
    EXPECT_EQ(m, Mask(16, 8)) << c.name;
    EXPECT_EQ(m.bounds(), (RectI{})) << c.name;
  }
}

TEST(MaskTranslated, ShiftsBytesAndBounds) {
  const Mask src = Mask::from_rect(10, 8, {1, 1, 6, 5});
  const Mask gone = src.translated(10, 0);
  EXPECT_EQ(gone, Mask(10, 8));
  EXPECT_EQ(gone.bounds(), (RectI{}));

  // Every byte moved, the first three rows and columns dropped.
  const Mask numbered = [] {
    // The bytes run from 1 to 80, all different and none zero, so a misplaced byte is noticed and
    // the bounds span the whole 10 x 8 mask.
    PixelBuffer<std::uint8_t> data(80);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
    return Mask(10, 8, std::move(data));
  }();
  const Mask up_left = numbered.translated(-3, -3);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 10; ++x)
      ASSERT_EQ(up_left.at(x, y), x < 7 && y < 5 ? numbered.at(x + 3, y + 3) : 0) << x << ", " << y;
  EXPECT_EQ(up_left.bounds(), (RectI{0, 0, 7, 5}));
  const Mask down_right = numbered.translated(4, 2);
  EXPECT_EQ(down_right.at(4, 2), numbered.at(0, 0));
  EXPECT_EQ(down_right.at(3, 2), 0);
  EXPECT_EQ(down_right.bounds(), (RectI{4, 2, 6, 6}));

  // Adding these offsets to the box's origin at 1 must not wrap: 1 + i32_max does not fit in 32
  // bits, and a wrapped box could seem to be back inside the mask.
  EXPECT_EQ(src.translated(i32_max, i32_max).bounds(), (RectI{}));
  EXPECT_EQ(src.translated(i32_min, 0).bounds(), (RectI{}));
}

TEST(MaskTranslated, KeepsTheShiftedBoxEvenWhenLooserThanTight) {
  // Covered only at the two ends of the diagonal; the top-left end leaves the image.
  const Mask ends = with_bytes(10, 10, {{0, 0}, {9, 9}});
  // The full 10 x 10 box moves to (-1, -1) and is clipped to 9 x 9. Only the byte now at (8, 8) is
  // left, so a fresh scan gives a single pixel.
  const Mask moved = ends.translated(-1, -1);
  EXPECT_EQ(moved.bounds(), (RectI{0, 0, 9, 9}));
  EXPECT_EQ(fresh_bounds(moved), (RectI{8, 8, 1, 1}));
}

TEST(MaskCombine, FollowsTheByteRules) {
  // Every pair of bytes: C along x, N along y.
  PixelBuffer<std::uint8_t> c(256 * 256), n(256 * 256);
  for (std::uint32_t y = 0; y < 256; ++y)
    for (std::uint32_t x = 0; x < 256; ++x) {
      c[y * 256 + x] = static_cast<std::uint8_t>(x);
      n[y * 256 + x] = static_cast<std::uint8_t>(y);
    }
  const Mask current(256, 256, std::move(c)), next(256, 256, std::move(n));
  struct Case {
    CombineMode mode;
    int (*rule)(int c, int n);
  };
  // The expected bytes for each mode, with products rounded to nearest. Excluding n = 100 from c =
  // 200 gives (200 * 155 + 127) / 255 = 122.
  const Case cases[] = {
      {CombineMode::Union, [](int c, int n) { return std::max(c, n); }},
      {CombineMode::Exclude, [](int c, int n) { return (c * (255 - n) + 127) / 255; }},
      {CombineMode::Intersect, [](int c, int n) { return std::min(c, n); }},
      {CombineMode::Xor, [](int c, int n) { return c + n - 2 * ((c * n + 127) / 255); }},
  };
  for (const Case& k : cases) {
    const Mask out = Mask::combine(current, next, k.mode);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) ASSERT_EQ(out.at(x, y), k.rule(x, y)) << int(k.mode) << ": " << x << ", " << y;
    EXPECT_EQ(out.bounds(), fresh_bounds(out)) << int(k.mode);
  }
}

TEST(MaskCombine, EdgeCases) {
  const Mask soft = Mask::from_path(20, 20, path_of({{2.5f, 3.3f}, {17.2f, 4.1f}, {9.7f, 16.6f}}), true);
  EXPECT_EQ(Mask::combine(soft, soft, CombineMode::Union), soft);

  const Mask hard = Mask::from_rect(20, 20, {4, 4, 8, 8});
  // Full coverage cancels itself, 255 + 255 - 2 * 255 = 0, so the box has to shrink to nothing
  // although both inputs share a real one.
  const Mask xored = Mask::combine(hard, hard, CombineMode::Xor);
  EXPECT_EQ(xored, Mask(20, 20));
  EXPECT_EQ(xored.bounds(), (RectI{}));
  const Mask half = with_bytes(20, 20, {{5, 6}}, 128);
  const Mask half_xor = Mask::combine(half, half, CombineMode::Xor);
  // Partial coverage does not cancel: 128 * 128 rounds down to 64 after scaling, and 128 + 128 - 2
  // * 64 is 128 again.
  EXPECT_EQ(half_xor.at(5, 6), 128);
  EXPECT_EQ(half_xor.bounds(), (RectI{5, 6, 1, 1}));

  const Mask full = Mask::from_rect(20, 20, {0, 0, 20, 20});
  // Excluding full coverage multiplies by 0, and excluding an empty mask multiplies by 255 / 255,
  // which returns the soft bytes unchanged.
  EXPECT_EQ(Mask::combine(soft, full, CombineMode::Exclude), Mask(20, 20));
  EXPECT_EQ(Mask::combine(soft, Mask(20, 20), CombineMode::Exclude), soft);

  // Intersecting disjoint masks leaves nothing, and the bounds say so.
  const Mask left = Mask::from_rect(20, 20, {0, 0, 5, 20}), right = Mask::from_rect(20, 20, {10, 0, 5, 20});
  EXPECT_EQ(Mask::combine(left, right, CombineMode::Intersect).bounds(), (RectI{}));
  // The union's box also spans the uncovered columns 5 to 9 between the two strips.
  EXPECT_EQ(Mask::combine(left, right, CombineMode::Union).bounds(), (RectI{0, 0, 15, 20}));
  EXPECT_EQ(Mask::combine(Mask(0, 0), Mask(0, 0), CombineMode::Union).bounds(), (RectI{}));
}

TEST(MaskCombine, SizesMustMatch) {
  // This style runs the dying statement in a freshly started test process, so it does not depend
  // on which threads exist at the moment of a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Mask::combine(Mask(4, 4), Mask(4, 5), CombineMode::Union), "masks must have the same size");
  EXPECT_DEATH(Mask::combine(Mask(4, 4), Mask(5, 4), CombineMode::Xor), "masks must have the same size");
}

TEST(MaskBounds, WritingInPlaceDiscardsThem) {
  Mask m = Mask::from_rect(10, 10, {2, 2, 3, 3});
  EXPECT_EQ(m.bounds(), (RectI{2, 2, 3, 3}));
  // Row 9, column 8. The box must grow from (2, 2) to reach that pixel, giving 7 x 8, which a box
  // kept from before the write would miss.
  m.data_mut()[9 * 10 + 8] = 1;
  EXPECT_EQ(m.bounds(), (RectI{2, 2, 7, 8}));
  m.row_mut(0)[0] = 1;
  EXPECT_EQ(m.bounds(), (RectI{0, 0, 9, 10}));
  m.set_bounds({0, 0, 10, 10});  // a writer that knows its bounds presets them
  EXPECT_EQ(m.bounds(), (RectI{0, 0, 10, 10}));
}

TEST(MaskBounds, CopiesAndMovesCarryThem) {
  // Recomputing would give {8, 8, 1, 1}, so the 9 x 9 box expected below shows that the stored box
  // itself travels with the copy or move.
  const Mask looser = with_bytes(10, 10, {{0, 0}, {9, 9}}).translated(-1, -1);  // preset, looser than tight
  const Mask copy = looser;
  EXPECT_EQ(copy.bounds(), (RectI{0, 0, 9, 9}));
  Mask moved = Mask(looser);
  // The target starts with another size, so the assignment has to replace its dimensions and bytes
  // as well as its bounds.
  Mask target(3, 3);
  target = std::move(moved);
  EXPECT_EQ(target.bounds(), (RectI{0, 0, 9, 9}));
  EXPECT_EQ(target, looser);
  EXPECT_EQ(moved.width(), 0u);  // NOLINT(bugprone-use-after-move): moved-from masks are empty
  EXPECT_EQ(moved.bounds(), (RectI{}));
}

TEST(MaskBounds, ConcurrentFirstRequestsAgree) {
  // A mask has only one first request for its bounds, so every round builds a new one for the
  // eight threads to race on.
  for (int round = 0; round < 20; ++round) {
    const Mask m = with_bytes(512, 512, {{100, 7}, {300, 400}, {3, 200}});
    std::vector<RectI> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes its own element of seen, which never changes size, so the vector needs no
    // lock; i is copied because the loop moves on.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = m.bounds(); });
    for (std::thread& t : threads) t.join();
    // Columns 3 to 300 and rows 7 to 400 give 298 x 394.
    for (RectI b : seen) ASSERT_EQ(b, (RectI{3, 7, 298, 394}));
  }
}

}  // namespace
}  // namespace kyr_core
