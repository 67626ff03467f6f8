#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "kyr_core/debug_print.hpp"
#include "kyr_core/raster.hpp"

namespace kyr_core {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr RectI big_clip{-1000, -1000, 4000, 4000};

RasterPath polygon(std::initializer_list<PointF> points) {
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
  b.close();
  return *std::move(b).finish();
}

RasterPath rectangle(float left, float top, float right, float bottom) {
  return polygon({{left, top}, {right, top}, {right, bottom}, {left, bottom}});
}

RasterPath line(PointF from, PointF to) {
  RasterPathBuilder b;
  b.move_to(from);
  b.line_to(to);
  return *std::move(b).finish();
}

// A width × height coverage buffer filled through the lower layer.
struct Buffer {
  std::uint32_t width, height;
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(std::size_t{width} * height);

  std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return bytes[std::size_t{y} * width + x]; }
  RectI fill(const RasterPath& path, FillRule rule = FillRule::NonZero, bool anti_alias = true,
             AffineF32 transform = {}) {
    return fill_path(bytes, width, height, path, rule, anti_alias, transform);
  }
  RectI stroke(const RasterPath& path, const RasterStroke& stroke, AffineF32 transform = {}) {
    return stroke_path(bytes, width, height, path, stroke, true, transform);
  }
  // Coverage summed over the buffer, in whole pixels.
  double area() const {
    double sum = 0;
    for (std::uint8_t v : bytes) sum += v;
    return sum / 255;
  }
};

RasterStroke stroke_of(float width, LineCap cap = LineCap::Butt, LineJoin join = LineJoin::Miter,
                       float miter_limit = 4) {
  RasterStroke s;
  s.width = width;
  s.cap = cap;
  s.join = join;
  s.miter_limit = miter_limit;
  return s;
}

std::uint8_t patch_at(const CoveragePatch& p, std::int32_t x, std::int32_t y) {
  return p.data[std::size_t(y - p.y) * p.width + std::size_t(x - p.x)];
}

double patch_area(const CoveragePatch& p) {
  double sum = 0;
  for (std::uint8_t v : p.data) sum += v;
  return sum / 255;
}

TEST(RasterPathBuilder, NeedsTwoElementsAndFiniteBounds) {
  EXPECT_FALSE(RasterPathBuilder().finish());
  RasterPathBuilder one;
  one.move_to({1, 2});
  EXPECT_FALSE(std::move(one).finish());
  RasterPathBuilder closed_point;  // a move and a close: a path, but of no area
  closed_point.move_to({1, 2});
  closed_point.close();
  const auto point = std::move(closed_point).finish();
  ASSERT_TRUE(point);
  EXPECT_EQ(point->bounds(), (RectF{1, 2, 1, 2}));

  struct Case {
    const char* name;
    void (*build)(RasterPathBuilder&);
  };
  const Case cases[] = {
      {"nan move",
       [](RasterPathBuilder& b) {
         b.move_to({nan, 0}), b.line_to({1, 1});
       }},
      {"inf line",
       [](RasterPathBuilder& b) {
         b.move_to({0, 0}), b.line_to({1, inf});
       }},
      {"nan quad control",
       [](RasterPathBuilder& b) {
         b.move_to({0, 0}), b.quad_to({nan, nan}, {1, 1});
       }},
      {"inf cubic control",
       [](RasterPathBuilder& b) {
         b.move_to({0, 0}), b.cubic_to({0, 0}, {-inf, 0}, {1, 1});
       }},
  };
  for (const Case& c : cases) {
    RasterPathBuilder b;
    c.build(b);
    EXPECT_FALSE(std::move(b).finish()) << c.name;
  }
}

TEST(RasterPathBuilder, EverySegmentHasAStartPoint) {
  RasterPathBuilder b;
  b.line_to({4, 5});  // no move yet: starts at (0, 0)
  b.close();
  b.close();  // a second close adds nothing
  b.move_to({7, 7});
  b.move_to({1, 1});  // replaces the move before it
  b.quad_to({3, -2}, {2, 2});
  b.close();
  b.cubic_to({9, 9}, {1, 8}, {3, 3});  // after a close: starts again at (1, 1)
  const auto path = std::move(b).finish();
  ASSERT_TRUE(path);
  using V = PathVerb;
  EXPECT_EQ(std::vector<V>(path->verbs().begin(), path->verbs().end()),
            (std::vector<V>{V::Move, V::Line, V::Close, V::Move, V::Quad, V::Close, V::Move, V::Cubic}));
  const std::vector<PointF> expected{{0, 0}, {4, 5}, {1, 1}, {3, -2}, {2, 2}, {1, 1}, {9, 9}, {1, 8}, {3, 3}};
  EXPECT_EQ(std::vector<PointF>(path->points().begin(), path->points().end()), expected);
  EXPECT_EQ(path->bounds(), (RectF{0, -2, 9, 9}));  // control points included
}

TEST(FillPathCoverage, PatchCoversTheBoundsWithSparePixels) {
  const CoveragePatch p = fill_path_coverage(rectangle(10.5f, 10.5f, 20.5f, 12.0f), true, big_clip);
  EXPECT_EQ(p.x, 9);
  EXPECT_EQ(p.y, 9);
  EXPECT_EQ(p.width, 13u);
  EXPECT_EQ(p.height, 5u);
  ASSERT_EQ(p.data.size(), 65u);
  EXPECT_NEAR(patch_at(p, 10, 10), 64, 2);   // a quarter of the corner pixel
  EXPECT_NEAR(patch_at(p, 15, 10), 128, 2);  // half of the top row
  EXPECT_EQ(patch_at(p, 15, 11), 255);
  EXPECT_EQ(patch_at(p, 15, 12), 0);
  EXPECT_EQ(patch_at(p, 9, 11), 0);
  EXPECT_NEAR(patch_area(p), 15.0, 0.05);
}

struct ClipCase {
  const char* name;
  RectI clip;
  RectI patch;  // x, y, width, height; empty for the empty patch
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class FillClip : public testing::TestWithParam<ClipCase> {};

TEST_P(FillClip, PatchIsClipped) {
  const ClipCase c = GetParam();
  const CoveragePatch p = fill_path_coverage(rectangle(10.5f, 10.5f, 20.5f, 12.0f), true, c.clip);
  EXPECT_EQ((RectI{p.x, p.y, p.width, p.height}), c.patch);
  EXPECT_EQ(p.data.size(), std::size_t{c.patch.width} * c.patch.height);
  if (c.patch.is_empty()) return;
  EXPECT_EQ(patch_at(p, 15, 11), 255);
}

INSTANTIATE_TEST_SUITE_P(Cases, FillClip,
                         testing::Values(ClipCase{"right of the path", {30, 0, 100, 100}, {}},
                                         ClipCase{"above the path", {0, -50, 100, 50}, {}},
                                         ClipCase{"zero width", {12, 0, 0, 100}, {}},
                                         ClipCase{"cuts the left", {15, 0, 100, 100}, {15, 9, 7, 5}},
                                         ClipCase{"cuts the bottom", {0, 0, 100, 12}, {9, 9, 13, 3}},
                                         ClipCase{"an image", {0, 0, 640, 480}, {9, 9, 13, 5}}));

TEST(FillPathCoverage, LinesHaveNoAreaButStrokesDo) {
  const RasterPath horizontal = line({5, 10}, {50, 10});
  EXPECT_TRUE(fill_path_coverage(horizontal, true, big_clip).is_empty());
  const CoveragePatch stroked = stroke_path_coverage(horizontal, stroke_of(1), true, big_clip);
  // The outline (5, 9.5, 50, 10.5) with the spare pixels around it.
  EXPECT_EQ((RectI{stroked.x, stroked.y, stroked.width, stroked.height}), (RectI{4, 8, 48, 4}));
  EXPECT_NEAR(patch_at(stroked, 20, 9), 128, 1);  // the line runs along the pixel edge: half of each row
  EXPECT_NEAR(patch_at(stroked, 20, 10), 128, 1);
  EXPECT_NEAR(patch_area(stroked), 45, 0.3);
}

TEST(FillPathCoverage, SelfIntersectingStarHasNoHoles) {
  // A pentagram drawn in one stroke: its centre pentagon winds twice.
  std::vector<PointF> pts;
  for (int i = 0; i < 5; ++i) {
    const double angle = -std::numbers::pi / 2 + i * 4 * std::numbers::pi / 5;
    pts.push_back({static_cast<float>(50 + 40 * std::cos(angle)), static_cast<float>(50 + 40 * std::sin(angle))});
  }
  const RasterPath star = polygon({pts[0], pts[1], pts[2], pts[3], pts[4]});
  const CoveragePatch p = fill_path_coverage(star, true, big_clip);
  EXPECT_EQ(patch_at(p, 50, 50), 255);
  EXPECT_EQ(patch_at(p, 50, 20), 255);  // inside the top point

  Buffer even_odd{100, 100};
  even_odd.fill(star, FillRule::EvenOdd);
  EXPECT_EQ(even_odd.at(50, 50), 0);
  EXPECT_EQ(even_odd.at(50, 20), 255);
}

TEST(FillPath, FillRulesOnNestedSquares) {
  RasterPathBuilder b;
  for (auto [lo, hi] : {std::pair{10.0f, 90.0f}, std::pair{30.0f, 70.0f}}) {  // both wound the same way
    b.move_to({lo, lo});
    b.line_to({hi, lo});
    b.line_to({hi, hi});
    b.line_to({lo, hi});
    b.close();
  }
  const RasterPath nested = *std::move(b).finish();
  Buffer non_zero{100, 100}, even_odd{100, 100};
  non_zero.fill(nested, FillRule::NonZero);
  even_odd.fill(nested, FillRule::EvenOdd);
  EXPECT_EQ(non_zero.at(50, 50), 255);
  EXPECT_EQ(even_odd.at(50, 50), 0);
  EXPECT_EQ(non_zero.at(20, 20), 255);
  EXPECT_EQ(even_odd.at(20, 20), 255);
  EXPECT_DOUBLE_EQ(non_zero.area(), 6400);
  EXPECT_DOUBLE_EQ(even_odd.area(), 6400 - 1600);
}

TEST(FillPath, AntiAliasOffGivesHardCoverage) {
  const RasterPath triangle = polygon({{3.3f, 2.1f}, {60.7f, 10.2f}, {20.2f, 55.9f}});
  Buffer soft{64, 64}, hard{64, 64};
  soft.fill(triangle, FillRule::NonZero, true);
  hard.fill(triangle, FillRule::NonZero, false);
  bool partial = false;
  for (std::uint8_t v : soft.bytes) partial |= v != 0 && v != 255;
  EXPECT_TRUE(partial);
  for (std::uint8_t v : hard.bytes) ASSERT_TRUE(v == 0 || v == 255);
  EXPECT_NEAR(hard.area(), soft.area(), 0.02 * soft.area());
}

TEST(FillPath, QuadraticsAreTracedExactly) {
  // The parabola under control (50, 100) peaks at 50 and encloses two thirds of its 100 × 50 box.
  RasterPathBuilder quad;
  quad.move_to({0, 0});
  quad.quad_to({50, 100}, {100, 0});
  quad.close();
  RasterPathBuilder cubic;  // the same curve raised by hand
  cubic.move_to({0, 0});
  cubic.cubic_to({100.0f / 3, 200.0f / 3}, {200.0f / 3, 200.0f / 3}, {100, 0});
  cubic.close();
  Buffer a{100, 60}, b{100, 60};
  a.fill(*std::move(quad).finish());
  b.fill(*std::move(cubic).finish());
  EXPECT_NEAR(a.area(), 100.0 * 50 * 2 / 3, 6);  // the chords cut a little off; lines to the control would add 1667
  EXPECT_EQ(a.bytes, b.bytes);
}

TEST(FillPath, TransformMapsPathIntoTheBuffer) {
  Buffer b{40, 40};
  // Scale by 3, then move by (5, 7): the unit square lands on [5, 8) × [7, 10).
  const RectI touched = b.fill(rectangle(0, 0, 1, 1), FillRule::NonZero, true, {3, 0, 0, 3, 5, 7});
  EXPECT_DOUBLE_EQ(b.area(), 9);
  EXPECT_EQ(b.at(5, 7), 255);
  EXPECT_EQ(b.at(7, 9), 255);
  EXPECT_EQ(b.at(8, 9), 0);
  EXPECT_EQ(touched, (RectI{4, 6, 5, 5}));
  Buffer flat{40, 40};  // a transform that flattens the plane fills nothing
  EXPECT_TRUE(flat.fill(rectangle(0, 0, 10, 10), FillRule::NonZero, true, {1, 0, 0, 0, 0, 0}).is_empty());
  EXPECT_DOUBLE_EQ(flat.area(), 0);
  EXPECT_TRUE(flat.fill(rectangle(0, 0, 10, 10), FillRule::NonZero, true, {nan, 0, 0, 1, 0, 0}).is_empty());
  EXPECT_TRUE(flat.stroke(rectangle(0, 0, 10, 10), stroke_of(2), {1, 0, 0, 1, inf, 0}).is_empty());
  EXPECT_DOUBLE_EQ(flat.area(), 0);
}

TEST(FillPath, KeepsTheBytesAroundAndCompositesOver) {
  Buffer b{37, 5};  // rows of 37 bytes: Cairo pads its own rows to 40
  std::ranges::fill(b.bytes, 7);
  b.fill(rectangle(3, 1, 30, 4));
  for (std::uint32_t y = 0; y < 5; ++y)
    for (std::uint32_t x = 0; x < 37; ++x) {
      const bool inside = x >= 3 && x < 30 && y >= 1 && y < 4;
      ASSERT_EQ(b.at(x, y), inside ? 255 : 7) << x << ", " << y;
    }
  b.fill(rectangle(0, 0, 37, 0.5f));  // half coverage over 7: 128 + 7 · 127/255
  EXPECT_NEAR(b.at(10, 0), 131, 1);
}

TEST(FillPath, TilesJoinWithoutSeams) {
  // Wider than one tile and tall enough for several rows of tiles.
  Buffer b{10000, 300};
  b.fill(rectangle(0.5f, 0.25f, 9999.5f, 299.75f));
  for (std::uint32_t y = 0; y < b.height; ++y) {
    const std::uint8_t expected = b.at(5000, y);
    ASSERT_NEAR(expected, y == 0 || y == 299 ? 191 : 255, 1) << y;
    for (std::uint32_t x = 1; x + 1 < b.width; ++x) ASSERT_EQ(b.at(x, y), expected) << x << ", " << y;
  }
  EXPECT_NEAR(b.at(0, 100), 128, 1);
}

TEST(FillPath, BufferMustMatchItsSize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<std::uint8_t> bytes(10);
  EXPECT_DEATH(fill_path(bytes, 4, 4, rectangle(0, 0, 2, 2), FillRule::NonZero, true, {}),
               "coverage buffer does not match its size");
}

TEST(FillPath, HugeCoordinatesFillWhatLiesInTheBuffer) {
  // The far vertex is beyond Cairo's fixed-point range: inside the buffer the
  // triangle's edges are still practically the lines y = 10 and y = 90.
  for (float far : {1e9f, 1e20f, 3e38f}) {
    Buffer b{100, 100};
    b.fill(polygon({{10, 10}, {far, 50}, {10, 90}}));
    EXPECT_NEAR(b.area(), 90.0 * 80, 1) << far;
    EXPECT_EQ(b.at(99, 50), 255) << far;
    EXPECT_EQ(b.at(50, 5), 0) << far;
  }
  // A curve that swings far out and back: its part inside the buffer is kept.
  Buffer curve{100, 100};
  RasterPathBuilder c;
  c.move_to({0, 20});
  c.cubic_to({-3e30f, 20}, {3e30f, 80}, {0, 80});
  c.close();
  curve.fill(*std::move(c).finish());
  EXPECT_EQ(curve.at(50, 50), 255);
  EXPECT_EQ(curve.at(50, 10), 0);
  // A transform that blows a small path up beyond that range.
  Buffer scaled{100, 100};
  scaled.fill(rectangle(-1, -1, 1, 1), FillRule::NonZero, true, {1e30f, 0, 0, 1e30f, 50, 50});
  EXPECT_DOUBLE_EQ(scaled.area(), 10000);
}

TEST(StrokePathCoverage, UndrawableWidthsGiveTheEmptyPatch) {
  const RasterPath path = line({5, 5}, {40, 30});
  for (float width : {0.0f, -1.0f, nan, inf, -inf}) {
    EXPECT_TRUE(stroke_path_coverage(path, stroke_of(width), true, big_clip).is_empty()) << width;
    Buffer b{64, 64};
    EXPECT_TRUE(b.stroke(path, stroke_of(width)).is_empty()) << width;
    EXPECT_DOUBLE_EQ(b.area(), 0) << width;
  }
  // A stroke with no outline: a butt-capped line of zero length.
  const RasterPath dot = line({20, 20}, {20, 20});
  EXPECT_TRUE(stroke_path_coverage(dot, stroke_of(4), true, big_clip).is_empty());
  const CoveragePatch round = stroke_path_coverage(dot, stroke_of(4, LineCap::Round), true, big_clip);
  EXPECT_NEAR(patch_area(round), std::numbers::pi * 4, 0.3);
}

TEST(StrokePathCoverage, PatchHoldsTheWholeOutline) {
  // Square caps and a sharp miter reach well past the path's own box.
  const RasterPath path = polygon({{20, 20}, {60, 22}, {20, 24}});
  const RasterStroke stroke = stroke_of(6, LineCap::Square, LineJoin::Miter, 50);
  const CoveragePatch p = stroke_path_coverage(path, stroke, true, big_clip);
  ASSERT_FALSE(p.is_empty());
  Buffer whole{200, 100};
  whole.stroke(path, stroke);
  EXPECT_GT(whole.at(100, 22), 0);  // the miter spike runs far to the right
  EXPECT_NEAR(patch_area(p), whole.area(), 1e-9);
  for (std::int32_t y = p.y; y < p.y + std::int32_t(p.height); ++y)
    for (std::int32_t x = p.x; x < p.x + std::int32_t(p.width); ++x) {
      const bool in_buffer = x >= 0 && x < 200 && y >= 0 && y < 100;
      ASSERT_EQ(patch_at(p, x, y), in_buffer ? whole.at(x, y) : 0) << x << ", " << y;
    }
}

struct DashCase {
  const char* name;
  std::vector<float> intervals;
  float offset;
};

void PrintTo(const DashCase& c, std::ostream* os) { *os << c.name; }

class UndrawableDash : public testing::TestWithParam<DashCase> {};

TEST_P(UndrawableDash, StrokesUndashed) {
  const RasterPath path = line({5, 20}, {90, 20});
  const CoveragePatch plain = stroke_path_coverage(path, stroke_of(3), true, big_clip);
  RasterStroke dashed = stroke_of(3);
  dashed.dash = StrokeDash{GetParam().intervals, GetParam().offset};
  EXPECT_EQ(stroke_path_coverage(path, dashed, true, big_clip), plain);
  Buffer a{100, 40}, b{100, 40};
  a.stroke(path, dashed);
  b.stroke(path, stroke_of(3));
  EXPECT_EQ(a.bytes, b.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, UndrawableDash,
                         testing::Values(DashCase{"empty", {}, 0}, DashCase{"negative", {5, -2}, 0},
                                         DashCase{"all zero", {0, 0, 0}, 0}, DashCase{"nan", {5, nan}, 0},
                                         DashCase{"infinite", {inf, 5}, 0}, DashCase{"nan offset", {5, 5}, nan},
                                         DashCase{"infinite offset", {5, 5}, inf}));

TEST(StrokePathCoverage, DashesLeaveGaps) {
  const RasterPath path = line({0, 10}, {100, 10});
  RasterStroke stroke = stroke_of(4);
  stroke.dash = StrokeDash{{10, 10}, 0};
  const CoveragePatch p = stroke_path_coverage(path, stroke, false, big_clip);
  EXPECT_EQ(patch_at(p, 5, 10), 255);
  EXPECT_EQ(patch_at(p, 15, 10), 0);
  EXPECT_EQ(patch_at(p, 25, 10), 255);
  EXPECT_DOUBLE_EQ(patch_area(p), 200);
  stroke.dash->offset = 5;  // the pattern starts halfway through the first dash
  const CoveragePatch shifted = stroke_path_coverage(path, stroke, false, big_clip);
  EXPECT_EQ(patch_at(shifted, 2, 10), 255);
  EXPECT_EQ(patch_at(shifted, 7, 10), 0);
  stroke.dash = StrokeDash{{1e-30f, 1e-30f}, 1e30f};  // far too fine to draw one by one
  EXPECT_FALSE(stroke_path_coverage(path, stroke, true, big_clip).is_empty());
}

TEST(StrokePath, StrokeIsBuiltBeforeTheTransform) {
  // Stretched twice horizontally: a vertical line gets twice as wide as a horizontal one is tall.
  const AffineF32 stretch{2, 0, 0, 1, 0, 0};
  Buffer vertical{100, 100}, horizontal{100, 100};
  vertical.stroke(line({20, 10}, {20, 90}), stroke_of(4), stretch);
  horizontal.stroke(line({10, 50}, {40, 50}), stroke_of(4), stretch);
  EXPECT_DOUBLE_EQ(vertical.area(), 8 * 80);
  EXPECT_EQ(vertical.at(36, 50), 255);
  EXPECT_EQ(vertical.at(43, 50), 255);
  EXPECT_EQ(vertical.at(44, 50), 0);
  EXPECT_DOUBLE_EQ(horizontal.area(), 60 * 4);
  // Dash lengths scale too: 5 on, 5 off in path units is 10 on, 10 off here.
  RasterStroke dashed = stroke_of(4);
  dashed.dash = StrokeDash{{5, 5}, 0};
  Buffer d{100, 100};
  d.stroke(line({0, 50}, {50, 50}), dashed, stretch);
  EXPECT_EQ(d.at(5, 50), 255);
  EXPECT_EQ(d.at(15, 50), 0);
  EXPECT_EQ(d.at(25, 50), 255);
  Buffer flat{100, 100};  // a transform that flattens the plane strokes nothing
  EXPECT_TRUE(flat.stroke(line({0, 0}, {50, 50}), stroke_of(4), {1, 1, 1, 1, 0, 0}).is_empty());
}

TEST(StrokePath, HugeGeometryStaysFinite) {
  Buffer across{100, 100};
  across.stroke(line({-1e9f, 50}, {1e9f, 50}), stroke_of(10));
  EXPECT_DOUBLE_EQ(across.area(), 100 * 10);
  Buffer wide{100, 100};
  wide.stroke(line({10, 50}, {20, 50}), stroke_of(1e30f, LineCap::Round, LineJoin::Round));
  EXPECT_DOUBLE_EQ(wide.area(), 100 * 100);
  Buffer far{100, 100};
  far.stroke(line({1e30f, 1e30f}, {2e30f, 1e30f}), stroke_of(10, LineCap::Round));
  EXPECT_DOUBLE_EQ(far.area(), 0);
  Buffer scaled{100, 100};  // a transform far beyond the rasteriser's range
  scaled.stroke(line({-1, 0}, {1, 0}), stroke_of(1e-28f), {1e30f, 0, 0, 1e30f, 50, 50});
  EXPECT_DOUBLE_EQ(scaled.area(), 100 * 100);  // 1e-28 wide in path units is 100 pixels here
}

}  // namespace
}  // namespace kyr_core
