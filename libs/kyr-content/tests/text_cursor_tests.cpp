#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kyr_content/text_cursor.hpp"

namespace kyr_content {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

constexpr Affinity down = Affinity::Downstream;
constexpr Affinity up = Affinity::Upstream;

TextLayout lay_out(const std::string& text) {
  TextSource s;
  s.text = text;
  s.size_px = 20;
  s.line_height = 1.25f;
  return layout_text(s);
}

TextSelection at(std::uint32_t offset, Affinity affinity = down) {
  return TextSelection::collapsed({offset, affinity});
}

// Applies the motion to a collapsed caret, without extending.
TextSelection move(CursorMotion motion, const TextLayout& layout, const std::string& text, const TextSelection& from) {
  return apply_cursor_motion(motion, false, layout, text, from);
}

const std::string combining = "e\u0301";                                                  // e + acute accent
const std::string flag = "\U0001F1EB\U0001F1F7";                                          // two regional indicators
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";  // emoji joined by ZWJ

TEST(ClusterBoundaries, KeepUserPerceivedCharactersWhole) {
  EXPECT_THAT(cluster_boundaries(""), ElementsAre(0u));
  const std::string text = "a" + combining + flag + family + "\r\n" + "b";
  const auto f = static_cast<std::uint32_t>(1 + combining.size());
  const auto g = f + static_cast<std::uint32_t>(flag.size());
  const auto h = g + static_cast<std::uint32_t>(family.size());
  EXPECT_THAT(cluster_boundaries(text), ElementsAre(0u, 1u, f, g, h, h + 2, h + 3));

  EXPECT_EQ(prev_text_boundary(text, 0), 0u);
  EXPECT_EQ(prev_text_boundary(text, h), g);  // Backspace takes the whole joined sequence
  EXPECT_EQ(prev_text_boundary(text, g), f);  // and the whole flag
  EXPECT_EQ(prev_text_boundary(text, h + 2), h);
  EXPECT_EQ(next_text_boundary(text, h + 3), h + 3);
  EXPECT_EQ(next_text_boundary(text, 2), f);
  EXPECT_EQ(next_text_boundary(text, g), h);
  EXPECT_EQ(text_boundary_at_or_before(text, g + 3), g);
  EXPECT_EQ(text_boundary_at_or_before(text, g), g);
  EXPECT_EQ(text_boundary_at_or_before(text, 0), 0u);
}

TEST(TextSnapOffset, MovesToTheNearerBoundaryEarlierOnATie) {
  const std::string two = "e\u0301x";    // cluster [0, 3)
  const std::string three = "e\u20D7x";  // cluster [0, 4)
  const TextLayout l2 = lay_out(two), l3 = lay_out(three);
  EXPECT_EQ(text_snap_offset(l2, two, 1, up), (CaretPosition{0, down}));  // offset 0 is always downstream
  EXPECT_EQ(text_snap_offset(l2, two, 2, up), (CaretPosition{3, up}));
  EXPECT_EQ(text_snap_offset(l3, three, 2, up), (CaretPosition{0, down}));  // a tie
  EXPECT_EQ(text_snap_offset(l3, three, 3, down), (CaretPosition{4, down}));
  EXPECT_EQ(text_snap_offset(l2, two, 3, up), (CaretPosition{3, up}));  // already a boundary
  EXPECT_EQ(text_snap_offset(l2, two, 9, up), (CaretPosition{9, up}));  // past the end: unchanged
}

// Stepping right from the start, and left from the end, stops at every
// cluster boundary of a left-to-right text and nowhere else.
class VisualSteps : public testing::TestWithParam<std::string> {};

TEST_P(VisualSteps, VisitEveryClusterOnce) {
  const std::string text = GetParam();
  const TextLayout layout = lay_out(text);
  std::vector<std::uint32_t> right{0};
  for (TextSelection s = at(0);;) {
    const TextSelection next = move(CursorMotion::Right, layout, text, s);
    if (next == s) break;
    right.push_back(next.focus.offset);
    s = next;
  }
  EXPECT_THAT(right, ElementsAreArray(cluster_boundaries(text)));

  std::vector<std::uint32_t> left{static_cast<std::uint32_t>(text.size())};
  for (TextSelection s = at(static_cast<std::uint32_t>(text.size()), up);;) {
    const TextSelection next = move(CursorMotion::Left, layout, text, s);
    if (next == s) break;
    left.push_back(next.focus.offset);
    s = next;
  }
  std::ranges::reverse(left);
  EXPECT_THAT(left, ElementsAreArray(cluster_boundaries(text)));
}

INSTANTIATE_TEST_SUITE_P(Cases, VisualSteps,
                         testing::Values("abc", combining + "a" + combining, "x" + flag + flag + "y",
                                         family + " " + family, "ab\ncd\n", "x\n\u0301y"));

TEST(CursorMotion, LeftAndRightStopAtTheEnds) {
  const std::string text = "abc";
  const TextLayout layout = lay_out(text);
  EXPECT_EQ(move(CursorMotion::Left, layout, text, at(0)), at(0));
  EXPECT_EQ(move(CursorMotion::Right, layout, text, at(3, up)), at(3, up));
}

TEST(CursorMotion, ASelectionCollapsesOntoItsVisualEnds) {
  const std::string text = "abcdefgh";
  const TextLayout layout = lay_out(text);
  const TextSelection backwards{{5, down}, {2, down}, std::nullopt};
  EXPECT_EQ(move(CursorMotion::Left, layout, text, backwards), at(2));
  EXPECT_EQ(move(CursorMotion::Right, layout, text, backwards), at(5));
  // Extending moves the focus and keeps the anchor.
  const TextSelection extended = apply_cursor_motion(CursorMotion::Right, true, layout, text, backwards);
  EXPECT_EQ(extended.anchor, backwards.anchor);
  EXPECT_EQ(extended.focus.offset, 3u);
  EXPECT_EQ(apply_cursor_motion(CursorMotion::WordRight, true, layout, text, backwards).anchor, backwards.anchor);
}

TEST(CursorMotion, WordMotionsStopAtWordStarts) {
  const std::string text = "ab cd";
  const TextLayout layout = lay_out(text);
  TextSelection s = move(CursorMotion::WordLeft, layout, text, at(5, up));
  EXPECT_EQ(s.focus.offset, 3u);
  s = move(CursorMotion::WordLeft, layout, text, s);
  EXPECT_EQ(s.focus.offset, 0u);
  s = move(CursorMotion::WordRight, layout, text, s);
  EXPECT_EQ(s.focus.offset, 3u);
  s = move(CursorMotion::WordRight, layout, text, s);
  EXPECT_EQ(s.focus.offset, 5u);

  const std::string mixed = "one " + flag + " two\u00A0three\nfour";  // a flag is a word; a no-break space is not
  const TextLayout ml = lay_out(mixed);
  std::vector<std::uint32_t> stops;
  for (TextSelection m = at(0);;) {
    const TextSelection next = move(CursorMotion::WordRight, ml, mixed, m);
    if (next == m) break;
    stops.push_back(next.focus.offset);
    m = next;
  }
  const std::uint32_t two = 4 + static_cast<std::uint32_t>(flag.size()) + 1;
  EXPECT_THAT(stops, ElementsAre(4u, two, two + 5, two + 10, two + 11, two + 15));
}

TEST(CursorMotion, VerticalMovesKeepTheirColumn) {
  const std::string text = "abcdefgh\nab\nabcdefgh";
  const TextLayout layout = lay_out(text);
  TextSelection s = at(6);  // column 6 of the first line
  s = move(CursorMotion::LineDown, layout, text, s);
  EXPECT_EQ(s.focus.offset, 11u);  // the short line's end, before its line feed
  ASSERT_TRUE(s.remembered_x.has_value());
  s = move(CursorMotion::LineDown, layout, text, s);
  EXPECT_EQ(s.focus.offset, 18u);  // back at column 6
  s = move(CursorMotion::LineDown, layout, text, s);
  EXPECT_EQ(s.focus.offset, 20u);  // below the last line: its end
  s = move(CursorMotion::LineUp, layout, text, at(3));
  EXPECT_EQ(s.focus.offset, 0u);  // above the first line: the text's start
  EXPECT_FALSE(move(CursorMotion::Right, layout, text, s).remembered_x.has_value());
}

TEST(CursorMotion, VerticalMovesLandOnClusterBoundaries) {
  const std::string text = combining + combining + flag + family + "\n" + "abcdefghijklmnop\n" + family + combining;
  const TextLayout layout = lay_out(text);
  const auto bounds = cluster_boundaries(text);
  for (std::uint32_t column = 40; column <= 56; ++column) {  // every caret of the middle line
    for (CursorMotion motion : {CursorMotion::LineUp, CursorMotion::LineDown}) {
      const TextSelection s = move(motion, layout, text, at(column));
      EXPECT_TRUE(std::ranges::binary_search(bounds, s.focus.offset)) << column << " -> " << s.focus.offset;
    }
  }
}

TEST(CursorMotion, LineAndTextEnds) {
  const std::string text = "abc\ndef\r\nxy";
  const TextLayout layout = lay_out(text);
  EXPECT_EQ(move(CursorMotion::LineEnd, layout, text, at(1)).focus, (CaretPosition{3, down}));  // before the line feed
  EXPECT_EQ(move(CursorMotion::LineEnd, layout, text, at(5)).focus, (CaretPosition{7, down}));  // before CR LF
  EXPECT_EQ(move(CursorMotion::LineEnd, layout, text, at(9)).focus, (CaretPosition{11, up}));
  EXPECT_EQ(move(CursorMotion::LineStart, layout, text, at(6)).focus, (CaretPosition{4, down}));
  EXPECT_EQ(move(CursorMotion::LineStart, layout, text, at(4, up)).focus, (CaretPosition{4, down}));
  EXPECT_EQ(move(CursorMotion::TextStart, layout, text, at(6)).focus, (CaretPosition{0, down}));
  EXPECT_EQ(move(CursorMotion::TextEnd, layout, text, at(6)).focus, (CaretPosition{11, up}));
  const std::string open = "ab\n";  // the caret after a final line feed is on the empty last line
  const TextLayout ol = lay_out(open);
  const TextSelection end = move(CursorMotion::TextEnd, ol, open, at(0));
  EXPECT_EQ(end.focus, (CaretPosition{3, down}));
  EXPECT_EQ(ol.layout.caret(3, up)->line, 1u);
}

// "ab ", an Arabic word laid out right to left, " cd".
class RightToLeftRun : public testing::Test {
 protected:
  const std::string text = "ab \u0633\u0644\u0627\u0645 cd";  // the Arabic letters take bytes 3 to 11
  const TextLayout layout = lay_out(text);

  float x_of(const TextSelection& s) const { return layout.layout.caret(s.focus.offset, s.focus.affinity)->x; }
};

TEST_F(RightToLeftRun, StepsFollowTheScreen) {
  std::vector<std::uint32_t> offsets;
  std::vector<float> xs{x_of(at(0))};
  for (TextSelection s = at(0);;) {
    const TextSelection next = move(CursorMotion::Right, layout, text, s);
    if (next == s) break;
    offsets.push_back(next.focus.offset);
    xs.push_back(x_of(next));
    s = next;
  }
  // Through the Arabic word the offsets fall while the caret moves right.
  EXPECT_THAT(offsets, ElementsAre(1u, 2u, 3u, 9u, 7u, 5u, 3u, 12u, 13u, 14u));
  for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_GT(xs[i], xs[i - 1]) << i;

  // Left retraces the same places.
  std::vector<float> back{x_of(at(14, up))};
  for (TextSelection s = at(14, up);;) {
    const TextSelection next = move(CursorMotion::Left, layout, text, s);
    if (next == s) break;
    back.push_back(x_of(next));
    s = next;
  }
  std::ranges::reverse(back);
  ASSERT_EQ(back.size(), xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_FLOAT_EQ(back[i], xs[i]);
}

TEST_F(RightToLeftRun, WordsAndHitTesting) {
  TextSelection s = move(CursorMotion::WordRight, layout, text, at(0));
  EXPECT_EQ(s.focus.offset, 3u);  // the Arabic word's start, at its left end on screen
  s = move(CursorMotion::WordRight, layout, text, s);
  EXPECT_EQ(s.focus.offset, 3u);  // its start again, now at its right end: the visual word ends there
  EXPECT_GT(x_of(s), x_of(at(3, up)));
  s = move(CursorMotion::WordRight, layout, text, s);
  EXPECT_EQ(s.focus.offset, 12u);

  // The first letter is the rightmost: a hit on its right half gives its start, on its left half its end.
  const LayoutCluster* first = layout.layout.cluster_at(3);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->rtl);
  const float y = layout.layout.lines()[0].baseline;
  EXPECT_EQ(layout.layout.hit_test(first->x + first->advance * 0.9f, y), (CaretPosition{3, down}));
  EXPECT_EQ(layout.layout.hit_test(first->x + first->advance * 0.1f, y), (CaretPosition{5, up}));
  // A selection over "b سل" is one piece left of the Arabic word and one inside it.
  const auto rects = layout.layout.selection_rects(1, 7);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_FLOAT_EQ(rects[1].right, first->x + first->advance);
}

TEST(Layout, HitTestsAndSelectionRectangles) {
  const std::string text = "ab\ncd";
  const TextLayout t = lay_out(text);
  const ParagraphLayout& l = t.layout;
  const LayoutCluster& b = *l.cluster_at(1);
  const float y0 = l.lines()[0].baseline, y1 = l.lines()[1].baseline;
  EXPECT_EQ(l.hit_test(b.x + 1, y0), (CaretPosition{1, down}));
  EXPECT_EQ(l.hit_test(b.x + b.advance - 1, y0), (CaretPosition{2, up}));
  EXPECT_EQ(l.hit_test(500, y0), (CaretPosition{2, up}));  // past the line's end: before its line feed
  EXPECT_EQ(l.hit_test(-5, y1), (CaretPosition{3, down}));
  EXPECT_EQ(l.hit_test(0, 1e6f), (CaretPosition{3, down}));  // below the text: the last line

  const auto caret = l.caret(2, up);
  const auto rect = ParagraphLayout::caret_rect(*caret, 1);
  EXPECT_FLOAT_EQ(rect.left, b.x + b.advance);
  EXPECT_FLOAT_EQ(rect.right - rect.left, 1);
  EXPECT_FLOAT_EQ(rect.bottom - rect.top, t.line_px);

  const auto rects = l.selection_rects(1, 4);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_FLOAT_EQ(rects[0].left, b.x);
  EXPECT_FLOAT_EQ(rects[1].top, l.lines()[1].top);
  EXPECT_FLOAT_EQ(rects[1].right, l.cluster_at(3)->advance);
}

}  // namespace
}  // namespace kyr_content
