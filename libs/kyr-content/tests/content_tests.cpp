/*
 * Checks the value types that content is built from: how affine maps apply and combine, and what
 * equality means for path elements, shapes and sources. The expected results are small enough to
 * work out by hand, and most are compared exactly.
 */
#include <gtest/gtest.h>

#include "kyr_content/content.hpp"

namespace kyr_content {
namespace {

TEST(Affine, MapsPointsAndMeasuresScale) {
  const Affine t{2, 1, -1, 3, 10, 20};
  EXPECT_EQ(t.map({1, 2}), (Point{2 - 2 + 10, 1 + 6 + 20}));
  EXPECT_EQ(Affine::identity().map({3.5, -4}), (Point{3.5, -4}));
  // The scale is the square root of the determinant, here 2 * 3 - 1 * (-1) = 7.
  EXPECT_DOUBLE_EQ(t.scale_factor(), std::sqrt(7.0));
  EXPECT_DOUBLE_EQ((Affine{0, 2, -2, 0, 0, 0}.scale_factor()), 2.0);  // rotation with scale 2
}

// Order matters: t takes (1, 2) to (10, 27), and g takes that to (73, 10). These inputs stay exact
// in doubles, so the points can be compared without a tolerance.
TEST(Affine, ComposeAppliesTheInnerTransformFirst) {
  const Affine t{2, 1, -1, 3, 10, 20};
  const Affine g{0, 1, -1, 0, 100, 0};  // a quarter turn, then a move
  const Affine gt = compose(g, t);
  for (const Point p : {Point{0, 0}, Point{1, 2}, Point{-3.5, 7}}) EXPECT_EQ(gt.map(p), g.map(t.map(p)));
  EXPECT_EQ(compose(Affine::identity(), t), t);
  EXPECT_EQ(compose(t, Affine::identity()), t);
}

TEST(PathElement, EqualityLooksOnlyAtTheKindsPoints) {
  PathElement line = PathElement::line_to({1, 2});
  PathElement stale = line;
  // Slots beyond the kind's own points may hold leftovers, so equality must skip them.
  stale.points[2] = {9, 9};  // not a point of a line
  EXPECT_EQ(line, stale);
  EXPECT_NE(line, PathElement::move_to({1, 2}));
  EXPECT_NE(PathElement::curve_to({0, 0}, {1, 1}, {2, 2}), PathElement::curve_to({0, 0}, {1, 1}, {2, 3}));
  EXPECT_EQ(PathElement::close_path().point_count(), 0);
  EXPECT_EQ(PathElement::quad_to({0, 0}, {1, 1}).point_count(), 2);
}

TEST(Content, CopiesAreDeepAndCompareFieldByField) {
  const Shape square{{PathElement::move_to({0, 0}), PathElement::line_to({4, 0}), PathElement::line_to({4, 4}),
                      PathElement::close_path()},
                     Fill{{1, 2, 3, 255}, FillRule::EvenOdd},
                     StrokeStyle{{0, 0, 0, 255}, 2, LineJoin::Round, StrokeCap::Square, 4, {3, 1}},
                     true};
  VectorSource source{{square, square}};
  VectorSource copy = source;
  EXPECT_EQ(copy, source);
  // Only the copy's dash list grows to three entries; the source keeping two shows that the nested
  // vectors are not shared.
  copy.shapes[1].stroke->dash.push_back(2);
  EXPECT_NE(copy, source);
  EXPECT_EQ(source.shapes[1].stroke->dash.size(), 2u);

  EXPECT_EQ(VectorSource{}, VectorSource{});                         // no shapes is a valid source
  const Shape bare{square.path, std::nullopt, std::nullopt, false};  // paints nothing, still valid
  EXPECT_NE(bare, square);

  TextSource text;
  text.text = "hello";
  text.installed = InstalledFont{"Some Family", 42};
  TextSource other = text;
  EXPECT_EQ(other, text);
  // The family name stays the same, so the file hash alone must make the sources differ.
  other.installed->file_hash = 43;
  EXPECT_NE(other, text);
}

}  // namespace
}  // namespace kyr_content
