/*
 * Checks the renderer from single pixels up to whole scenes. The first tests cover how a colour is
 * composited through a coverage mask and how path elements become a raster path. The later ones
 * draw shapes with render_shapes and render_vector_mask and probe chosen pixels for fill rules,
 * dashes, scaling, paint order and degenerate input. The last one requires identical pixels from
 * repeated runs and from another thread. Small builders supply the shapes, so a test spells out
 * just the fields it is about.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "kyr_content/render.hpp"
#include "kyr_core/debug_print.hpp"

namespace kyr_content {
namespace {

using kyr_core::ColorBgra;
using kyr_core::Mask;
using kyr_core::PathVerb;
using kyr_core::PointF;
using kyr_core::Surface;

// The fields run blue, green, red, alpha, so red has its 255 in third place.
constexpr ColorBgra red{0, 0, 255, 255};
constexpr ColorBgra blue{255, 0, 0, 255};
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A closed rectangle, wound clockwise on screen (y down), or the other way.
std::vector<PathElement> rect(double l, double t, double r, double b, bool reversed = false) {
  // Both orders start at the top left corner. Going down first reverses the winding, which decides
  // whether a nested rectangle is a hole under the non-zero rule.
  if (reversed)
    return {PathElement::move_to({l, t}), PathElement::line_to({l, b}), PathElement::line_to({r, b}),
            PathElement::line_to({r, t}), PathElement::close_path()};
  return {PathElement::move_to({l, t}), PathElement::line_to({r, t}), PathElement::line_to({r, b}),
          PathElement::line_to({l, b}), PathElement::close_path()};
}

Shape filled(std::vector<PathElement> path, ColorBgra color, FillRule rule = FillRule::NonZero) {
  return {std::move(path), Fill{color, rule}, std::nullopt, true};
}

Shape stroked(std::vector<PathElement> path, StrokeStyle style) {
  return {std::move(path), std::nullopt, std::move(style), true};
}

// Butt caps end the line exactly at its end points, and the empty dash list keeps it unbroken, so
// its painted area follows from length and width alone.
StrokeStyle solid(ColorBgra color, double width) { return {color, width, LineJoin::Miter, StrokeCap::Butt, 4, {}}; }

// Compares whole pixels, so colour left behind under zero alpha counts as painted. A surface
// without pixels passes.
bool all_transparent(const Surface& s) {
  for (ColorBgra p : s.pixels())
    if (p != ColorBgra{}) return false;
  return true;
}

// Alpha summed along row y, or along column x, in whole pixels.
double row_alpha(const Surface& s, std::uint32_t y) {
  // Measures a line's thickness wherever its edges fall: four opaque pixels give 4, and an edge
  // pixel at alpha 128 adds about 0.5.
  double sum = 0;
  for (std::uint32_t x = 0; x < s.width(); ++x) sum += s.at(x, y).a / 255.0;
  return sum;
}
double column_alpha(const Surface& s, std::uint32_t x) {
  double sum = 0;
  for (std::uint32_t y = 0; y < s.height(); ++y) sum += s.at(x, y).a / 255.0;
  return sum;
}

// One pixel's worth of input and the exact result: the colour is painted over dst through the
// given coverage.
struct CompositeCase {
  const char* name;
  ColorBgra dst;
  ColorBgra color;
  std::uint8_t coverage;
  ColorBgra expected;
};

// GoogleTest finds this overload through the type's namespace and prints the name instead of the
// raw bytes.
void PrintTo(const CompositeCase& c, std::ostream* os) { *os << c.name; }

class Compositing : public testing::TestWithParam<CompositeCase> {};

// Worked by hand from the compositing rule; the last case shows that the
// colour channels truncate (rounding would give 115).
INSTANTIATE_TEST_SUITE_P(
    PaintCoverage, Compositing,
    testing::Values(
        CompositeCase{"opaque full coverage replaces", {9, 9, 9, 77}, {50, 100, 200, 255}, 255, {50, 100, 200, 255}},
        CompositeCase{"half coverage over opaque black", {0, 0, 0, 255}, {50, 100, 200, 255}, 128, {25, 50, 100, 255}},
        CompositeCase{"onto transparent keeps the colour", {1, 2, 3, 0}, {50, 100, 200, 128}, 255, {50, 100, 200, 128}},
        CompositeCase{
            "transparent colour leaves a visible pixel", {10, 20, 30, 40}, {50, 100, 200, 0}, 255, {10, 20, 30, 40}},
        CompositeCase{
            "transparent colour zeroes a transparent pixel", {10, 20, 30, 0}, {50, 100, 200, 0}, 255, {0, 0, 0, 0}},
        CompositeCase{"channels truncate", {0, 0, 0, 200}, {255, 255, 255, 100}, 255, {114, 114, 114, 222}},
        CompositeCase{"no coverage untouched", {10, 20, 30, 0}, {50, 100, 200, 255}, 0, {10, 20, 30, 0}}));

TEST_P(Compositing, FollowsTheRule) {
  const CompositeCase& c = GetParam();
  Surface surface = Surface::filled(3, 2, c.dst);
  Mask coverage(3, 2);
  // Only the last pixel of the second row gets coverage, so a mix-up of rows and columns would
  // show.
  coverage.row_mut(1)[2] = c.coverage;
  paint_coverage(surface, coverage, c.color);
  EXPECT_EQ(surface.at(2, 1), c.expected);
  EXPECT_EQ(surface.at(0, 0), c.dst);  // outside the coverage
}

// Every destination alpha and channel under every colour alpha, at full and
// partial coverage, against the rule with its divisions written out.
TEST(PaintCoverage, MatchesTheRuleEverywhere) {
  // Alpha runs along x and blue along y, with green running the other way, so the 65536 pixels
  // hold every pair of alpha and channel value.
  Surface start(256, 256);
  for (std::uint32_t y = 0; y < 256; ++y)
    for (std::uint32_t x = 0; x < 256; ++x)
      start.row_mut(y)[x] = {static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(255 - y), 0,
                             static_cast<std::uint8_t>(x)};
  for (std::uint32_t m : {77u, 255u}) {  // 255 reaches every source alpha
    Mask coverage(256, 256);
    for (std::uint8_t& v : coverage.data_mut()) v = static_cast<std::uint8_t>(m);
    for (std::uint32_t alpha = 0; alpha < 256; ++alpha) {
      // The channels take both extremes and a value in between.
      const ColorBgra color{255, 0, 37, static_cast<std::uint8_t>(alpha)};
      Surface s = start;
      paint_coverage(s, coverage, color);
      const std::uint32_t x = alpha * m;
      // alpha * m / 255, rounded to nearest without a division. For alpha 128 and m 77, x is 9856
      // and the result 39, where the exact quotient is 38.65.
      const std::uint32_t src = m == 255 ? alpha : (x + ((x + 128) >> 8) + 128) >> 8;
      for (std::uint32_t i = 0; i < s.pixels().size(); ++i) {
        const ColorBgra d = start.pixels()[i];
        const std::uint32_t yy = (255 - src) * d.a;
        // u is the part of the destination's alpha that still shows. With src 100 over alpha 200,
        // yy is 31000, u is 122 and o is 222. Since u is at most 255 - src, o cannot exceed 255.
        const std::uint32_t u = (yy + 128 + (yy + 128) / 256) >> 8, o = src + u;
        // An average weighted by the two alphas, truncated by the integer division. When o is 0
        // there is nothing to divide by, and the pixel becomes all zero.
        const auto ch = [&](std::uint32_t dc, std::uint32_t cc) { return o == 0 ? 0 : (u * dc + src * cc) / o; };
        const ColorBgra want{static_cast<std::uint8_t>(ch(d.b, 255)), static_cast<std::uint8_t>(ch(d.g, 0)),
                             static_cast<std::uint8_t>(ch(d.r, 37)), static_cast<std::uint8_t>(o)};
        if (s.pixels()[i] != want) {
          ADD_FAILURE() << "m " << m << " alpha " << alpha << " over " << d << ": " << s.pixels()[i] << " not " << want;
          // ADD_FAILURE does not end the test. Without the return, one wrong rule could report
          // millions of pixels.
          return;
        }
      }
    }
  }
}

TEST(PaintPath, TransparentFillZeroesOnlyTransparentPixels) {
  Surface surface = Surface::filled(4, 1, {10, 20, 30, 0});
  // The one visible pixel. The fill covers the whole row, so the difference in outcome comes from
  // the destination's alpha alone.
  surface.row_mut(0)[1] = {10, 20, 30, 200};
  const auto path = to_raster_path(rect(0, 0, 4, 1), Affine::identity());
  // The result may be empty, so it is checked before it is dereferenced.
  ASSERT_TRUE(path);
  paint_path(surface, *path, FillRule::NonZero, true, {50, 60, 70, 0});
  EXPECT_EQ(surface.at(0, 0), ColorBgra{});
  EXPECT_EQ(surface.at(1, 0), (ColorBgra{10, 20, 30, 200}));
}

TEST(ToRasterPath, MapsAndNormalisesTheElements) {
  const Affine m{2, 0, 0, 3, 10, 20};
  const std::vector<PathElement> path = {
      PathElement::move_to({5, 5}),           PathElement::move_to({1, 1}),  // the second move replaces the first
      PathElement::line_to({2, 1}),           PathElement::close_path(),    PathElement::close_path(),
      PathElement::line_to({1, 2}),  // starts again at the last move's point
      PathElement::quad_to({0.1, 0}, {3, 3}),
  };
  const auto raster = to_raster_path(path, m);
  ASSERT_TRUE(raster);
  const std::vector<PathVerb> verbs(raster->verbs().begin(), raster->verbs().end());
  // Seven elements become six verbs: the replaced move and the repeated close vanish, and the line
  // after the close gets a move of its own.
  EXPECT_EQ(verbs, (std::vector<PathVerb>{PathVerb::Move, PathVerb::Line, PathVerb::Close, PathVerb::Move,
                                          PathVerb::Line, PathVerb::Quad}));
  const std::vector<PointF> points(raster->points().begin(), raster->points().end());
  // The transform maps (x, y) to (2x + 10, 3y + 20), so (1, 1) becomes (12, 23). The third point
  // repeats it as the inserted move. The control point is worked out in double and narrowed once,
  // because float arithmetic could differ in the last bit.
  EXPECT_EQ(points, (std::vector<PointF>{
                        {12, 23}, {14, 23}, {12, 23}, {12, 26}, {static_cast<float>(2 * 0.1 + 10), 20}, {16, 29}}));

  // Before any move a segment starts at the target's origin, not the source's.
  const auto loose = to_raster_path(std::vector{PathElement::line_to({1, 1})}, Affine{1, 0, 0, 1, 5, 5});
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->points()[0], (PointF{0, 0}));
  // (1, 1) is moved by 5 to (6, 6), while the implied start stays at (0, 0) untransformed.
  EXPECT_EQ(loose->points()[1], (PointF{6, 6}));
}

// Empty input, a lone move and closes without a segment leave nothing to draw. One coordinate that
// is not a finite float discards the whole path, not just its element.
TEST(ToRasterPath, NoPathWithoutDrawableGeometry) {
  EXPECT_FALSE(to_raster_path({}, Affine::identity()));
  EXPECT_FALSE(to_raster_path(std::vector{PathElement::move_to({1, 1})}, Affine::identity()));
  EXPECT_FALSE(to_raster_path(std::vector{PathElement::close_path(), PathElement::close_path()}, Affine::identity()));
  EXPECT_FALSE(to_raster_path(rect(0, 0, nan, 1), Affine::identity()));
  EXPECT_FALSE(to_raster_path(rect(0, 0, 1, 1), Affine{1e300, 0, 0, 1, 0, 0}));  // beyond the float range
}

TEST(RenderShapes, FillShowsThroughTheGapsOfADashedStroke) {
  Shape shape = filled(rect(10, 10, 90, 50), red);
  // The stroke is centred on the edge at y = 10 and 4 wide, so it covers rows 8 to 11. Row 9 lies
  // outside the fill and row 11 inside it.
  shape.stroke = StrokeStyle{blue, 4, LineJoin::Miter, StrokeCap::Butt, 4, {10, 10}};
  const Surface s = render_shapes(std::vector{shape}, Affine::identity(), 100, 60);
  // The top edge from x = 10: dashes over [10, 20) and [30, 40), gaps between.
  EXPECT_EQ(s.at(15, 9), blue);   // dash, outside the fill
  EXPECT_EQ(s.at(15, 11), blue);  // dash over the fill
  EXPECT_EQ(s.at(25, 9), ColorBgra{});
  EXPECT_EQ(s.at(25, 11), red);  // gap: the fill shows
  EXPECT_EQ(s.at(35, 11), blue);
  EXPECT_EQ(s.at(50, 30), red);
}

TEST(RenderShapes, FillRules) {
  std::vector<PathElement> nested = rect(0, 0, 40, 40);
  // Wound the same way as the outer square, so the centre has winding number 2: not zero, hence
  // filled, but even, hence a hole under the even-odd rule.
  const std::vector<PathElement> inner = rect(10, 10, 30, 30);
  nested.insert(nested.end(), inner.begin(), inner.end());
  const Surface even_odd = render_shapes(std::vector{filled(nested, red, FillRule::EvenOdd)}, {}, 40, 40);
  EXPECT_EQ(even_odd.at(5, 5), red);
  EXPECT_EQ(even_odd.at(20, 20), ColorBgra{});
  const Surface non_zero = render_shapes(std::vector{filled(nested, red)}, {}, 40, 40);
  EXPECT_EQ(non_zero.at(20, 20), red);

  // Wound against the outer square, the inner one is a hole under both rules.
  std::vector<PathElement> opposite = rect(0, 0, 40, 40);
  // The windings now cancel: 1 - 1 = 0 at the centre.
  const std::vector<PathElement> reversed = rect(10, 10, 30, 30, true);
  opposite.insert(opposite.end(), reversed.begin(), reversed.end());
  EXPECT_EQ(render_shapes(std::vector{filled(opposite, red)}, {}, 40, 40).at(20, 20), ColorBgra{});
}

TEST(RenderShapes, StrokesScaleWithTheTransform) {
  const std::vector<Shape> lines = {
      stroked({PathElement::move_to({5, 20}), PathElement::line_to({35, 20})}, solid(red, 4)),   // horizontal
      stroked({PathElement::move_to({20, 35}), PathElement::line_to({20, 60})}, solid(red, 4)),  // vertical
  };
  // Stretches x alone. The horizontal line still spans y 18 to 22, while the vertical one moves to
  // x = 40 and spans 36 to 44. Column 30 and row 50 each cross just one of the two.
  const Surface s = render_shapes(lines, Affine{2, 0, 0, 1, 0, 0}, 100, 80);
  EXPECT_NEAR(column_alpha(s, 30), 4, 0.01);  // the horizontal line keeps its thickness
  EXPECT_NEAR(row_alpha(s, 50), 8, 0.01);     // the vertical one is twice as thick
  // Untransformed, both are 4 wide.
  const Surface plain = render_shapes(lines, Affine::identity(), 100, 80);
  EXPECT_NEAR(row_alpha(plain, 50), 4, 0.01);
}

TEST(RenderShapes, LaterShapesPaintOverEarlierOnes) {
  // The shapes overlap in columns 5 to 9, where the opaque blue of the second must hide the red.
  const std::vector<Shape> shapes = {filled(rect(0, 0, 10, 10), red), filled(rect(5, 0, 10, 10), blue)};
  const Surface s = render_shapes(shapes, {}, 10, 10);
  EXPECT_EQ(s.at(2, 5), red);
  EXPECT_EQ(s.at(7, 5), blue);
}

TEST(RenderShapes, AliasedCoverageIsAllOrNothing) {
  Shape shape = filled({PathElement::move_to({0.5, 0.3}), PathElement::line_to({30.2, 4.7}),
                        PathElement::line_to({12.9, 29.1}), PathElement::close_path()},
                       red);
  shape.stroke = solid(blue, 2.3);
  // Applies to the fill and the stroke alike. The uneven coordinates and the skewed transform make
  // edges cut through pixels, which antialiasing would turn into partial alpha.
  shape.antialias = false;
  const Surface s = render_shapes(std::vector{shape}, Affine{0.9, 0.2, -0.1, 1.1, 0.25, 0.5}, 40, 40);
  int painted = 0;
  for (ColorBgra p : s.pixels()) {
    EXPECT_TRUE(p.a == 0 || p.a == 255);
    painted += p.a != 0;
  }
  // Guards the loop above, which a blank surface would also pass.
  EXPECT_GT(painted, 100);
}

TEST(RenderShapes, DegenerateInputPaintsNothing) {
  StrokeStyle round = solid(blue, 6);
  round.cap = StrokeCap::Round;
  round.join = LineJoin::Round;
  // A round cap could paint a dot even where a path has no length, so these cases would reveal a
  // stroke that draws one.
  auto both = [&](std::vector<PathElement> path) { return Shape{std::move(path), Fill{red}, round, true}; };
  // A path without length, a coordinate that is not a number, and a stroke width that is negative
  // or not a number must each leave every pixel untouched.
  const std::vector<Shape> shapes = {
      both({PathElement::move_to({10, 10})}),
      both({PathElement::move_to({10, 10}), PathElement::close_path()}),
      both({PathElement::move_to({10, 10}), PathElement::line_to({10, 10})}),
      both(rect(0, 0, nan, 10)),
      stroked(rect(5, 5, 15, 15), solid(blue, -1)),
      stroked(rect(5, 5, 15, 15), solid(blue, nan)),
      Shape{rect(5, 5, 15, 15), std::nullopt, std::nullopt, true},  // neither fill nor stroke
  };
  EXPECT_TRUE(all_transparent(render_shapes(shapes, Affine::identity(), 20, 20)));
  // Transforms that flatten the plane or are not numbers.
  const std::vector<Shape> square = {both(rect(5, 5, 15, 15))};
  // The square itself is drawable, so the blank result here comes from the transform.
  EXPECT_TRUE(all_transparent(render_shapes(square, Affine{0, 0, 0, 0, 0, 0}, 20, 20)));
  EXPECT_TRUE(all_transparent(render_shapes(square, Affine{nan, 0, 0, 1, 0, 0}, 20, 20)));
  // Dashes that cannot be walked leave the line solid.
  StrokeStyle broken = solid(blue, 2);
  // Unlike a bad width, a bad dash list does not suppress the stroke.
  broken.dash = {nan, -1};
  EXPECT_FALSE(all_transparent(render_shapes(std::vector{stroked(rect(5, 5, 15, 15), broken)}, {}, 20, 20)));

  // A surface with one side zero has no pixels but still reports the width and height it was asked
  // for.
  for (auto [w, h] : {std::pair{0u, 10u}, {10u, 0u}, {0u, 0u}}) {
    const Surface s = render_shapes(square, Affine::identity(), w, h);
    EXPECT_EQ(s.width(), w);
    EXPECT_EQ(s.height(), h);
    EXPECT_TRUE(s.pixels().empty());
    EXPECT_TRUE(render_vector_mask(square, Affine::identity(), w, h).pixels().empty());
  }
}

TEST(RenderVectorMask, GrayOfCoverage) {
  // No shapes at all gives a fully white mask, whereas a mask with a shape is black outside it.
  const Surface empty = render_vector_mask({}, Affine::identity(), 5, 4);
  for (ColorBgra p : empty.pixels()) EXPECT_EQ(p.to_u32(), 0xFFFFFFFFu);

  // The right edge at x = 7.5 half covers column 7; colours do not matter.
  const Surface s = render_vector_mask(std::vector{filled(rect(2, 2, 7.5, 6), {10, 20, 30, 40})}, {}, 10, 8);
  // White despite the fill's alpha of 40: coverage alone sets the gray level.
  EXPECT_EQ(s.at(4, 4), (ColorBgra{255, 255, 255, 255}));
  const ColorBgra edge = s.at(7, 4);
  // Half of 255 is about 128; the tolerance leaves room for the rasteriser's rounding.
  EXPECT_NEAR(edge.r, 128, 2);
  EXPECT_TRUE(edge.r == edge.g && edge.g == edge.b && edge.a == 255);
  // Uncovered pixels are opaque black, not transparent.
  EXPECT_EQ(s.at(9, 4), (ColorBgra{0, 0, 0, 255}));
  EXPECT_EQ(s.at(0, 0), (ColorBgra{0, 0, 0, 255}));
}

TEST(RenderShapes, SameBytesOnEveryRunAndThread) {
  std::vector<Shape> shapes;
  for (int i = 0; i < 20; ++i) {
    const double o = i * 7.3;
    // Neighbouring shapes are 7.3 apart and overlap, and their alpha runs from 100 to 233. A
    // change in paint order or rounding therefore spreads into the final pixels.
    Shape s = filled({PathElement::move_to({o, 3}), PathElement::curve_to({o + 40, 0}, {o + 60, 90}, {o + 5, 70}),
                      PathElement::quad_to({o - 10, 40}, {o, 3}), PathElement::close_path()},
                     {static_cast<std::uint8_t>(i * 12), 90, 200, static_cast<std::uint8_t>(100 + i * 7)});
    s.stroke = StrokeStyle{{20, 200, 40, 180}, 1.5 + i * 0.2, LineJoin::Round, StrokeCap::Square, 4, {3, 1, 2}};
    shapes.push_back(std::move(s));
  }
  const Affine m{1.3, 0.2, -0.4, 0.9, 11.25, -3.5};
  const Surface first = render_shapes(shapes, m, 256, 128);
  // A second run on the same thread would show state left over from the first.
  EXPECT_EQ(render_shapes(shapes, m, 256, 128), first);
  Surface other;
  // The join comes before the comparison, so the other thread has finished writing the surface
  // when it is read.
  std::thread([&] { other = render_shapes(shapes, m, 256, 128); }).join();
  EXPECT_EQ(other, first);
}

}  // namespace
}  // namespace kyr_content
