/*
 * Tests the JSON form of text and vector sources, and the SVG path text that holds a shape's
 * outline inside it. Sources are built by hand, written to compact JSON, compared with exact
 * strings where order or number form matters, and read back to compare with the original.
 * Malformed input goes through the same readers and must give an exact message. The path parser
 * and writer are then tested on their own. The helpers use EXPECT, which records a failure and
 * carries on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "source_json.hpp"
#include "svg_path.hpp"

namespace kyr_io {
namespace {

using kyr_content::PathElement;
using kyr_content::Point;
using kyr_content::Shape;
using kyr_content::StrokeStyle;
using kyr_content::TextSource;
using kyr_content::VectorSource;

std::string compact_text(const TextSource& source) {
  json::Writer out(false);
  write_text_source(out, source);
  EXPECT_TRUE(out.ok());
  return out.take();
}

std::string compact_vector(const VectorSource& source) {
  json::Writer out(false);
  write_vector_source(out, source);
  EXPECT_TRUE(out.ok());
  return out.take();
}

// The text must be well-formed JSON, since `*value` is read after a check that does not stop.
// Errors handed back therefore come from the reader's rules and not from JSON syntax.
std::expected<TextSource, json::Error> text_from(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return read_text_source(*value);
}

std::expected<VectorSource, json::Error> vector_from(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return read_vector_source(*value);
}

StrokeStyle dashed_stroke() {
  StrokeStyle stroke;
  stroke.color = {1, 2, 3, 4};
  stroke.width = 2.5;
  stroke.join = kyr_content::LineJoin::Bevel;
  stroke.cap = kyr_content::StrokeCap::Square;
  stroke.miter_limit = 10;
  stroke.dash = {4, 0.1};
  return stroke;
}

TEST(SourceJson, TextSourceMembersInOrderWithAbsentOnesLeftOut) {
  TextSource source;
  source.text = "Hi\n\"you\"";
  // Pins the defaults and the member order. `installed` and `outline` are unset and leave nothing
  // behind, while false flags are still written.
  EXPECT_EQ(compact_text(source),
            "{\"text\":\"Hi\\n\\\"you\\\"\",\"font\":\"NotoSans\",\"size_px\":32.0,\"line_height\":1.2,"
            "\"alignment\":\"Left\",\"underline\":false,\"bold\":false,\"italic\":false,\"fill\":[0,0,0,255],"
            "\"antialias\":true,\"origin\":[0.0,0.0]}");

  // The largest 64-bit value has to stay an integer all the way: a double would round it to
  // 18446744073709551616.
  source.installed = kyr_content::InstalledFont{"Some Family", std::numeric_limits<std::uint64_t>::max()};
  source.outline = dashed_stroke();
  source.alignment = kyr_content::TextAlignment::Right;
  source.bold = true;
  // Neither 12.1f nor 1e-7 is exact in binary, so the equality at the end holds only if the text
  // carries enough digits to restore the same values.
  source.size_px = 12.1f;
  source.origin = {-0.25, 1e-7};
  const std::string text = compact_text(source);
  EXPECT_NE(text.find("\"installed\":{\"family\":\"Some Family\",\"file_hash\":18446744073709551615}"),
            std::string::npos);
  EXPECT_NE(text.find("\"outline\":{\"color\":[1,2,3,4],\"width\":2.5,\"join\":\"Bevel\",\"cap\":\"Square\","
                      "\"miter_limit\":10.0,\"dash\":[4.0,0.1]}"),
            std::string::npos);
  auto back = text_from(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, source);
}

TEST(SourceJson, TextSourceReadingRules) {
  // Has neither braces nor `font`, so a case can put a member before it or a second copy of one
  // after it.
  const std::string base =
      R"("text":"a","size_px":10,"line_height":1,"alignment":"Center","underline":true,"fill":[0,0,255,255],)"
      R"("antialias":false,"origin":[1,2])";
  // Written before bold and italic existed; null optional members read as absent.
  auto old = text_from("{\"font\":\"NotoSans\"," + base + ",\"installed\":null,\"outline\":null}");
  ASSERT_TRUE(old) << old.error().message();
  EXPECT_FALSE(old->bold);
  EXPECT_FALSE(old->italic);
  EXPECT_FALSE(old->installed);
  EXPECT_EQ(old->fill, (kyr_core::ColorBgra{0, 0, 255, 255}));

  // The repeated members also carry bad values, "center" and 1, yet the duplicate is what gets
  // reported. With several members missing, the first one named is `text`.
  const std::pair<std::string, std::string> refused[] = {
      {"{\"font\":\"Noto Sans\"," + base + "}", "unknown variant `Noto Sans`, expected `NotoSans`"},
      {"{\"font\":\"NotoSans\"," + base + ",\"alignment\":\"center\"}", "duplicate field `alignment`"},
      {"{\"font\":\"NotoSans\"}", "missing field `text`"},
      {"{\"font\":\"NotoSans\"," + base + ",\"text\":1}", "duplicate field `text`"},
  };
  for (const auto& [text, message] : refused) {
    auto read = text_from(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().description, message);
  }
  std::string lower = "{\"font\":\"NotoSans\"," + base + "}";
  lower.replace(lower.find("Center"), 6, "center");
  EXPECT_EQ(text_from(lower).error().description,
            "unknown variant `center`, expected one of `Left`, `Center`, `Right`");
}

TEST(SourceJson, ShapesWriteNullForAbsentFillAndStroke) {
  VectorSource source;
  Shape square;
  square.path = {PathElement::move_to({0, 0}), PathElement::line_to({10, 0}), PathElement::line_to({10, 10}),
                 PathElement::line_to({0, 10}), PathElement::close_path()};
  source.shapes.push_back(square);
  EXPECT_EQ(compact_vector(source),
            "{\"shapes\":[{\"path\":\"M0,0 L10,0 L10,10 L0,10 Z\",\"fill\":null,\"stroke\":null,\"antialias\":true}]}");
  // An absent fill or stroke reads the same as the null written above, and the unknown member
  // `version` is ignored.
  auto missing = vector_from(R"({"shapes":[{"path":"M0,0 L10,0 L10,10 L0,10 Z","antialias":true,"version":3}]})");
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(*missing, source);

  Shape curves;
  curves.path = {PathElement::move_to({0.5, -1}), PathElement::quad_to({1, 2}, {3, 4}),
                 PathElement::curve_to({5, 6}, {7, 8}, {9, 10})};
  curves.fill = kyr_content::Fill{{9, 8, 7, 6}, kyr_content::FillRule::EvenOdd};
  curves.stroke = dashed_stroke();
  curves.antialias = false;
  source.shapes = {curves, Shape{}};
  const std::string text = compact_vector(source);
  EXPECT_NE(text.find("\"path\":\"M0.5,-1 Q1,2 3,4 C5,6 7,8 9,10\""), std::string::npos);
  EXPECT_NE(text.find("\"path\":\"\""), std::string::npos);
  auto back = vector_from(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, source);
}

TEST(SourceJson, RefusesMalformedShapeMembers) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"shapes":[{"path":"","antialias":true,"fill":{"color":[0,0,255],"rule":"NonZero"}}]})",
       "invalid length 3, expected an array of length 4"},
      {R"({"shapes":[{"path":"","antialias":true,"fill":{"color":[0,0,256,255],"rule":"NonZero"}}]})",
       "invalid value: integer `256`, expected a whole number from 0 to 255"},
      {R"({"shapes":[{"path":"","antialias":true,"stroke":{"color":[0,0,0,0],"width":1,"join":"Miter",)"
       R"("cap":"Butt","miter_limit":4}}]})",
       "missing field `dash`"},
      {R"({"shapes":[{"path":"L1,2","antialias":true}]})", "Uninitialized path (missing moveto command)"},
      {R"({"shapes":[{"path":"M1,2 X","antialias":true}]})", "Unknown command, \"X\""},
      {R"({"shapes":{}})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [text, message] : cases) {
    auto read = vector_from(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().description, message);
    // The texts are single lines, so this shows that an error found after parsing, even one inside
    // a path string, still knows the line its value stood on.
    EXPECT_EQ(read.error().position.line, 1u);
  }
  auto solid =
      vector_from(R"({"shapes":[{"path":"","antialias":true,"stroke":{"color":[0,0,0,0],"width":1,"join":"Miter",)"
                  R"("cap":"Butt","miter_limit":4,"dash":[]}}]})");
  ASSERT_TRUE(solid);
  EXPECT_TRUE(solid->shapes[0].stroke->dash.empty());
}

// JSON has no NaN or infinity. The first comes in through a path, the second through a plain
// number, and either must leave its writer failed.
TEST(SourceJson, NonFiniteValuesFailTheWriter) {
  VectorSource source;
  Shape shape;
  shape.path = {PathElement::move_to({std::nan(""), 0})};
  source.shapes.push_back(shape);
  json::Writer out(false);
  write_vector_source(out, source);
  EXPECT_FALSE(out.ok());
  TextSource text;
  text.size_px = std::numeric_limits<float>::infinity();
  json::Writer text_out(false);
  write_text_source(text_out, text);
  EXPECT_FALSE(text_out.ok());
}

TEST(SvgPath, ReadsRelativeAndShorthandCommands) {
  auto path = parse_svg_path("M0,0 l10,0 z");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path,
            (std::vector{PathElement::move_to({0, 0}), PathElement::line_to({10, 0}), PathElement::close_path()}));
  EXPECT_EQ(write_svg_path(*path), "M0,0 L10,0 Z");

  // Traced: the first m counts from the origin, (1,1); the extra pair 2 2 is a relative line to
  // (3,3); H10 gives (10,3), v-3 (10,0), h-1 (9,0). V0 goes nowhere but its line is kept. Z
  // returns to (1,1), so l1,1 ends at (2,2).
  path = parse_svg_path("m1 1 2 2 H10 v-3 h-1 V0 Z l1,1");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path,
            (std::vector{PathElement::move_to({1, 1}), PathElement::line_to({3, 3}), PathElement::line_to({10, 3}),
                         PathElement::line_to({10, 0}), PathElement::line_to({9, 0}), PathElement::line_to({9, 0}),
                         PathElement::close_path(), PathElement::line_to({2, 2})}));

  // T and S reflect the previous control point; after another command they start at the current point.
  path = parse_svg_path("M0,0 Q1,1 2,0 T4,0 S6,1 7,0 s1,1 2,0");
  ASSERT_TRUE(path);
  // Control (1,1) mirrored about the current point (2,0) is (3,-1). The S after T starts at (4,0)
  // because T is not a cubic; the last s mirrors (6,1) about (7,0) into (8,-1).
  EXPECT_EQ((*path)[2], PathElement::quad_to({3, -1}, {4, 0}));
  EXPECT_EQ((*path)[3], PathElement::curve_to({4, 0}, {6, 1}, {7, 0}));
  EXPECT_EQ((*path)[4], PathElement::curve_to({8, -1}, {8, 1}, {9, 0}));

  // A sign or a command letter ends the number before it: -.5, then -1.5e1 = -15, then +2E0 = 2
  // and .25.
  path = parse_svg_path("M-.5-1.5e1L+2E0,.25");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (std::vector{PathElement::move_to({-0.5, -15}), PathElement::line_to({2, 0.25})}));
}

TEST(SvgPath, ArcsBecomeCubicsEndingExactlyAtTheEndPoint) {
  // A half circle of radius 10: two quarter-turn cubics through (10, 10).
  auto path = parse_svg_path("M0,0 A10,10 0 0 1 20,0");
  ASSERT_TRUE(path);
  ASSERT_EQ(path->size(), 3u);
  const PathElement& first = (*path)[1];
  ASSERT_EQ(first.kind, PathElement::Kind::CurveTo);
  // The centre is (10,0), and sweep flag 1 takes the arc through (10,-10). This joint is computed
  // and gets a tolerance, while the end point must equal the given one exactly.
  EXPECT_NEAR(first.points[2].x, 10, 1e-9);
  EXPECT_NEAR(first.points[2].y, -10, 1e-9);
  EXPECT_EQ((*path)[2].points[2], (Point{20, 0}));
  // Zero radius is a line; the same end point draws nothing.
  path = parse_svg_path("M0,0 a0,5 0 1 0 3,4 A5,5 0 0 0 3,4");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (std::vector{PathElement::move_to({0, 0}), PathElement::line_to({3, 4})}));
  // Flags need no separators.
  path = parse_svg_path("M0,0a5,5 0 1110,0");
  // `1110,0` splits into flag 1, flag 1 and the end point 10,0, because a flag is a single digit.
  ASSERT_TRUE(path);
  EXPECT_EQ(path->back().points[2], (Point{10, 0}));
}

TEST(SvgPath, ErrorsAndNumberForms) {
  // Running out of text is told apart from text that is not a number. An arc flag of 2 counts as a
  // bad number, as does 1e999, which overflows a double. After Z a bare 3 is no repeated argument
  // but an unknown command.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"L1,2", "Uninitialized path (missing moveto command)"},
      {"1,2", "Uninitialized path (missing moveto command)"},
      {"M1", "Unexpected EOF"},
      {"M1,", "Unexpected EOF"},
      {"M1,x", "Unable to parse a number"},
      {"M1,2 L.", "Unable to parse a number"},
      {"M1,2 A1,1 0 2 0 3,3", "Unable to parse a number"},
      {"M1,1e999", "Unable to parse a number"},
      {"M1,2 #", "Unknown command, \"#\""},
      {"M1,2 Z 3", "Unknown command, \"3\""},
  };
  for (const auto& [text, message] : cases) {
    auto path = parse_svg_path(text);
    ASSERT_FALSE(path) << text;
    EXPECT_EQ(path.error(), message) << text;
  }
  EXPECT_TRUE(parse_svg_path("")->empty());
  // Numbers are written without an exponent, even 1e21, and negative zero keeps its sign.
  EXPECT_EQ(write_svg_path(std::vector{PathElement::move_to({1e-7, -0.0}), PathElement::line_to({1e21, 0.1})}),
            "M0.0000001,-0 L1000000000000000000000,0.1");
  EXPECT_EQ(write_svg_path(std::vector{PathElement::move_to({INFINITY, 0})}), std::nullopt);
}

}  // namespace
}  // namespace kyr_io
