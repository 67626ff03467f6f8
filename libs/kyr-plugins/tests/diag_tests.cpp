/*
 * Checks how a byte offset becomes a line and column, how a diagnostic is written as one line, and
 * how spans in the assembled shader are traced back to the author's file. The assembled text is a
 * generated header followed by the author's text, so a span has to lose the header's length before
 * it can be turned into a position. Spans outside the author's part are blamed on the program, and
 * an absent span on the author's file without a position. The last tests apply this to function
 * lookup and to errors that carry several spans.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kyr_plugins/diag.hpp"

namespace kyr_plugins {
namespace {

struct PositionCase {
  const char* name;
  std::string text;
  // A byte offset from 0, while the expected line and column count from 1.
  std::size_t offset;
  LineColumn expected;
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class DiagnosticAt : public ::testing::TestWithParam<PositionCase> {};

TEST_P(DiagnosticAt, CountsLinesAndCharacters) {
  const PositionCase& c = GetParam();
  const LineColumn at = diagnostic_at(c.text, c.offset);
  EXPECT_EQ(at.line, c.expected.line);
  EXPECT_EQ(at.column, c.expected.column);
}

// An offset inside a character counts as that character: € fills bytes 1 to 3 of "x€y", so offset
// 3 is still column 2. An offset past the end is cut back to the end, so 100 in "abc\nde" gives
// 2:3, one column after the e. Of a CR LF pair the line feed shares the column of the carriage
// return, and the new line starts after it.
INSTANTIATE_TEST_SUITE_P(Cases, DiagnosticAt,
                         ::testing::Values(PositionCase{"EmptyText", "", 0, {1, 1}},
                                           PositionCase{"EmptyTextPastTheEnd", "", 9, {1, 1}},
                                           PositionCase{"OffsetZero", "abc\ndef", 0, {1, 1}},
                                           PositionCase{"SecondLine", "abc\ndef", 5, {2, 2}},
                                           PositionCase{"PastTheEnd", "abc\nde", 100, {2, 3}},
                                           PositionCase{"PastTheEndAfterALineFeed", "a\nb\n", 100, {3, 1}},
                                           PositionCase{"InsideATwoByteCharacter", "xé", 2, {1, 2}},
                                           PositionCase{"InsideAThreeByteCharacter", "x€y", 3, {1, 2}},
                                           PositionCase{"InsideAFourByteCharacter", "x😀y", 4, {1, 2}},
                                           PositionCase{"AfterAFourByteCharacter", "x😀y", 5, {1, 3}},
                                           // é = x: the x is the fifth character though the sixth byte.
                                           PositionCase{"CharactersNotBytes", "a\né = x", 7, {2, 5}},
                                           PositionCase{"LineFeedOfCrLfIsTheCarriageReturn", "ab\r\ncd", 3, {1, 3}},
                                           PositionCase{"LoneLineFeedIsPastTheLastCharacter", "ab\ncd", 2, {1, 3}},
                                           PositionCase{"AfterCrLf", "ab\r\ncd", 4, {2, 1}},
                                           PositionCase{"TabAndCarriageReturnAreOneCharacterEach", "\t\rx", 2, {1, 3}},
                                           PositionCase{"CrLfAtTheVeryStart", "\r\nx", 1, {1, 1}},
                                           // Malformed bytes never read outside the text.
                                           PositionCase{"StrayContinuationBytes", "\x80\x80\x80\x80\x80", 4, {1, 1}},
                                           PositionCase{"TruncatedSequenceAtTheEnd", "ab\xE2\x82", 4, {1, 4}}),
                         [](const ::testing::TestParamInfo<PositionCase>& info) { return info.param.name; });

TEST(Diagnostic, OneLineTextForm) {
  EXPECT_EQ(diagnostic_text({"bad", LineColumn{12, 5}, Severity::Error, DiagnosticFile::EffectWgsl}),
            "effect.wgsl:12:5: error: bad");
  // Without a location the line and column are left out together with their colons, while the
  // severity stays.
  EXPECT_EQ(diagnostic_text({"unused", std::nullopt, Severity::Warning, DiagnosticFile::EffectWgsl}),
            "effect.wgsl: warning: unused");
  EXPECT_EQ(diagnostic_text({"m", LineColumn{1, 1}, Severity::Error, DiagnosticFile::EffectToml}),
            "effect.toml:1:1: error: m");
  EXPECT_EQ(diagnostic_text({"lost", std::nullopt, Severity::Error, DiagnosticFile::Plugin}), "plugin: error: lost");
}

class GeneratedCode : public ::testing::Test {
 protected:
  // A stand-in header of 20 bytes, then the author's text.
  GeneratedCode() : shader{std::string(20, '/') + wgsl, 20} {}
  std::string wgsl = "fn helper() {}\n// fn main( in a comment\n@compute fn main(x: u32) {}\n";
  // Must stay declared after wgsl: members are initialized in declaration order, and the
  // constructor reads wgsl to build this one. The 20 is the offset where the author's text begins,
  // so offset n in wgsl is 20 + n in the assembled text.
  AssembledShader shader;
};

TEST_F(GeneratedCode, SpansMapIntoTheAuthorsFile) {
  const Diagnostic at_start = diagnostic_in_generated_code(shader, wgsl, {20, 22}, "m");
  EXPECT_EQ(at_start, (Diagnostic{"m", LineColumn{1, 1}, Severity::Error, DiagnosticFile::EffectWgsl}));
  const Diagnostic second_line = diagnostic_in_generated_code(shader, wgsl, {20 + 18, 0}, "m");
  EXPECT_EQ(second_line.location, (LineColumn{2, 4}));  // only the start counts
  // The offset just behind the last byte still belongs to the author, so an error at the end of
  // the file is reported there; the next test shows that one byte more does not.
  const auto end = static_cast<std::uint32_t>(20 + wgsl.size());
  EXPECT_EQ(diagnostic_in_generated_code(shader, wgsl, {end, end}, "m").file, DiagnosticFile::EffectWgsl);
}

TEST_F(GeneratedCode, SpansElsewhereAreTheProgramsOrNowhere) {
  EXPECT_EQ(diagnostic_in_generated_code(shader, wgsl, {3, 9}, "bad type"),
            (Diagnostic{"in code Brelva generated: bad type", std::nullopt, Severity::Error, DiagnosticFile::Plugin}));
  const auto past = static_cast<std::uint32_t>(20 + wgsl.size() + 1);
  EXPECT_EQ(diagnostic_in_generated_code(shader, wgsl, {past, past}, "m").file, DiagnosticFile::Plugin);
  // A span of two zeros means no span at all, although offset 0 lies in the header: the message
  // gets no prefix and the author's file is named without a position.
  EXPECT_EQ(diagnostic_in_generated_code(shader, wgsl, {0, 0}, "no span"),
            (Diagnostic{"no span", std::nullopt, Severity::Error, DiagnosticFile::EffectWgsl}));
}

TEST_F(GeneratedCode, DescribeShaderFunctionFindsTheFirstCountingOccurrence) {
  // The commented "fn main(" comes first and counts; comments are not skipped.
  const std::size_t commented = wgsl.find("fn main(");
  // The span covers "fn main" without the parenthesis, 7 bytes from 38 to 45 in the assembled
  // text.
  EXPECT_EQ(describe_shader_function(shader, wgsl, "main"),
            (ShaderSpan{static_cast<std::uint32_t>(20 + commented), static_cast<std::uint32_t>(20 + commented + 7)}));
  EXPECT_EQ(describe_shader_function(shader, wgsl, "helper").start, 20u);
  // The text does contain "fn help", but the name goes on with "er", so this is another function.
  EXPECT_TRUE(describe_shader_function(shader, wgsl, "help").is_none());
  EXPECT_TRUE(describe_shader_function(shader, wgsl, "absent").is_none());
}

TEST(DescribeShaderFunction, WhatFollowsTheNameDecides) {
  // With an empty header the returned offsets are those of the text itself.
  const AssembledShader shader{"", 0};
  EXPECT_TRUE(describe_shader_function(shader, "fn mainly() {}", "main").is_none());
  EXPECT_TRUE(describe_shader_function(shader, "x fn main", "main").is_none());  // nothing follows
  // A rejected match does not end the search: "fn mainly" at 0 is passed over and "fn main" at 15
  // is found, its end at 22 leaving out the tab.
  EXPECT_EQ(describe_shader_function(shader, "fn mainly() {} fn main\t()", "main"), (ShaderSpan{15, 22}));
  EXPECT_EQ(describe_shader_function(shader, "fn main\u3000()", "main"), (ShaderSpan{0, 7}));  // Unicode blank
  EXPECT_TRUE(describe_shader_function(shader, "fn main\u00e9()", "main").is_none());
  // A byte that is not valid UTF-8 does not end the name, so this is no match, just as with the
  // letter é above.
  EXPECT_TRUE(describe_shader_function(shader, "fn main\xFF", "main").is_none());
  EXPECT_TRUE(describe_shader_function(shader, "fn  main()", "main").is_none());  // exactly one blank
}

TEST_F(GeneratedCode, FrontEndErrorsTakeTheirSpansInStageOrder) {
  const std::uint32_t header = 5;
  const std::uint32_t line1 = 20;
  const std::uint32_t line3 = 20 + static_cast<std::uint32_t>(wgsl.find("@compute"));
  const std::vector<ShaderSpan> spans = {{0, 0}, {header, 6}, {line1, 21}, {line3, line3 + 1}};
  // A parse error takes the first span in the author's code, a validation
  // error the innermost (the last listed).
  EXPECT_EQ(diagnostic_for_front_end_error(shader, wgsl, FrontEndStage::Parse, spans, "p").location,
            (LineColumn{1, 1}));
  EXPECT_EQ(diagnostic_for_front_end_error(shader, wgsl, FrontEndStage::Validation, spans, "v").location,
            (LineColumn{3, 1}));

  // With no span in the author's code, a real span in the header still decides: the fault is put
  // on the generated code.
  const std::vector<ShaderSpan> generated_only = {{0, 0}, {header, 6}};
  EXPECT_EQ(diagnostic_for_front_end_error(shader, wgsl, FrontEndStage::Validation, generated_only, "v"),
            (Diagnostic{"in code Brelva generated: v", std::nullopt, Severity::Error, DiagnosticFile::Plugin}));
  // A list with nothing but absent spans is treated like the empty list below: the author's file
  // is named, with no position.
  const std::vector<ShaderSpan> none = {{0, 0}};
  EXPECT_EQ(diagnostic_for_front_end_error(shader, wgsl, FrontEndStage::Parse, none, "p"),
            (Diagnostic{"p", std::nullopt, Severity::Error, DiagnosticFile::EffectWgsl}));
  EXPECT_EQ(diagnostic_for_front_end_error(shader, wgsl, FrontEndStage::Parse, {}, "p").file,
            DiagnosticFile::EffectWgsl);
}

}  // namespace
}  // namespace kyr_plugins
