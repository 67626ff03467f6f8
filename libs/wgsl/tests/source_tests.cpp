#include <gtest/gtest.h>

#include "test_print.hpp"
#include "wgsl/error.hpp"
#include "wgsl/source.hpp"

namespace wgsl {
namespace {

TEST(Source, LocationCountsLinesAndCharacters) {
  const Source s("a.wgsl", "ab\n\xC3\xA9 = x\r\nlast");
  EXPECT_EQ(s.location(0), (Location{1, 1}));
  EXPECT_EQ(s.location(2), (Location{1, 3}));  // on the line feed
  EXPECT_EQ(s.location(3), (Location{2, 1}));
  EXPECT_EQ(s.location(4), (Location{2, 1}));  // inside the two-byte é
  EXPECT_EQ(s.location(8), (Location{2, 5}));  // x comes after é, blank, =, blank
  EXPECT_EQ(s.location(11), (Location{3, 1}));
  EXPECT_EQ(s.location(999), (Location{3, 5}));  // past the end: after the last character
  EXPECT_EQ(Source("e", "").location(0), (Location{1, 1}));
  EXPECT_EQ(Source("e", "x\n").location(2), (Location{2, 1}));
}

TEST(Source, SliceAndLineText) {
  const Source s("a.wgsl", "one\r\ntwo\nthree");
  EXPECT_EQ(s.slice({5, 8}), "two");
  EXPECT_EQ(s.slice({11, 99}), "ree");
  EXPECT_EQ(s.slice({99, 100}), "");
  EXPECT_EQ(s.line_text(1), "one");
  EXPECT_EQ(s.line_text(3), "three");
  EXPECT_EQ(s.line_text(4), "");
  EXPECT_EQ((Span{4, 9}.to(Span{2, 6})), (Span{2, 9}));
}

TEST(Error, RenderShowsEveryLabel) {
  const Source s("effect.wgsl", "let a = f(1,\n  2;\n");
  Error e("expected `)`, found `;`", {16, 17}, "expected `)`");
  e.with_label({9, 10}, "unclosed `(`");
  EXPECT_EQ(e.span(), (Span{16, 17}));
  EXPECT_EQ(e.render(s),
            "effect.wgsl:2:4: error: expected `)`, found `;`\n"
            " 2 |   2;\n"
            "   |    ^ expected `)`\n"
            " 1 | let a = f(1,\n"
            "   |          ^ unclosed `(`\n");
  // A label without a note, and one at the very end of the text.
  const Error end("expected `}`, found end of file", {19, 19});
  EXPECT_EQ(end.render(s), "effect.wgsl:3:1: error: expected `}`, found end of file\n 3 | \n   | ^\n");
}

}  // namespace
}  // namespace wgsl
