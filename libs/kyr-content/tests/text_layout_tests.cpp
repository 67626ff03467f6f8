/*
 * Checks layout_text by laying out short strings and inspecting the glyphs, clusters, runs and
 * lines that come back. Text goes in through source(), and clusters are looked up by UTF-8 byte
 * offset. A cluster names its run by index, and the run names its font, which family_of turns into
 * a family name. Expected results are mostly a second layout of a simpler text, not stored glyph
 * numbers. Further tests drive the font context and glyph outlines directly. Those that depend on
 * installed fonts skip themselves where the fonts are absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "kyr_content/fonts.hpp"
#include "kyr_content/text_layout.hpp"
#include "sfnt.hpp"
#include "text_context.hpp"

namespace kyr_content {
namespace {

TextSource source(std::string text) {
  TextSource s;
  s.text = std::move(text);
  // With 24 px and a factor of 1.2 a line is 28.8 px high, the figure the line tests rely on.
  // Tests that need another size or style change the returned copy.
  s.size_px = 24;
  s.line_height = 1.2f;
  return s;
}

// The embedded family a run's font is, or "other".
std::string family_of(const LayoutRun& run) {
  // Compares the address of the font bytes, not their content. An installed copy of Noto Sans
  // therefore counts as "other", which is how the tests tell embedded fonts from system ones.
  for (const EmbeddedFont& f : embedded_fonts())
    if (run.font->bytes().data() == f.bytes.data()) return std::string(f.family);
  return "other";
}

// The run that draws the cluster starting at offset.
const LayoutRun& run_at(const ParagraphLayout& layout, std::uint32_t offset) {
  // The offset counts UTF-8 bytes, not characters, and must lie in a cluster, since the result is
  // used right after a check that does not stop the test. The run belongs to the layout, so a
  // temporary layout may be passed only if the run is used within the same expression.
  const LayoutCluster* c = layout.cluster_at(offset);
  EXPECT_NE(c, nullptr) << offset;
  return layout.runs()[c->run];
}

// Ids come in the layout's glyph order, which runs left to right on the line, so for Arabic the
// last letter typed comes first.
std::vector<std::uint32_t> glyph_ids(const ParagraphLayout& layout) {
  std::vector<std::uint32_t> ids;
  for (const LayoutGlyph& g : layout.glyphs()) ids.push_back(g.id);
  return ids;
}

TEST(TextLayout, EmptyTextHasOneEmptyLine) {
  const TextLayout t = layout_text(source(""));
  EXPECT_TRUE(t.layout.glyphs().empty());
  EXPECT_TRUE(t.layout.clusters().empty());
  ASSERT_EQ(t.layout.lines().size(), 1u);
  EXPECT_FLOAT_EQ(t.layout.lines()[0].height, 24 * 1.2f);
  EXPECT_EQ(t.layout.width(), 0);
  EXPECT_FLOAT_EQ(t.line_px, 24 * 1.2f);
  // Offset 0 is both start and end of the empty text, so a caret fits there. Offset 1 lies past
  // the end and has to give no caret, not a clamped one.
  ASSERT_TRUE(t.layout.caret(0, Affinity::Downstream).has_value());
  EXPECT_FALSE(t.layout.caret(1, Affinity::Downstream).has_value());
}

TEST(TextLayout, ArabicIsShapedWithNotoSansArabicAndJoined) {
  const std::string beh = "\u0628";
  const TextLayout isolated = layout_text(source(beh));
  const TextLayout joined = layout_text(source(beh + beh + beh));
  ASSERT_EQ(isolated.layout.glyphs().size(), 1u);
  ASSERT_EQ(joined.layout.glyphs().size(), 3u);
  for (const LayoutRun& run : joined.layout.runs()) {
    EXPECT_EQ(family_of(run), "Noto Sans Arabic");
    EXPECT_TRUE(run.rtl());
  }
  // Initial, medial and final forms: three different glyphs, none the isolated one.
  const auto ids = glyph_ids(joined.layout);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_NE(ids[0], ids[2]);
  for (std::uint32_t id : ids) EXPECT_NE(id, isolated.layout.glyphs()[0].id);
  // Right to left: the first letter is the rightmost cluster.
  const auto clusters = joined.layout.clusters();
  // Clusters are stored from left to right while start is a byte offset into the text. Each beh
  // takes two bytes, so the three letters start at 0, 2 and 4, and the leftmost cluster is the one
  // at 4.
  EXPECT_EQ(clusters.front().start, 4u);
  EXPECT_EQ(clusters.back().start, 0u);
  EXPECT_TRUE(clusters.back().rtl);
}

TEST(TextLayout, EmojiComeFromNotoEmojiAsWholeClusters) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // man ZWJ woman ZWJ girl
  const std::string flag = "\U0001F1EB\U0001F1F7";                          // regional indicators F R
  const std::string text = "a\U0001F600 " + family + " " + flag + " \u2764\uFE0F";
  const TextLayout t = layout_text(source(text));
  const ParagraphLayout& l = t.layout;
  EXPECT_EQ(family_of(run_at(l, 0)), "Noto Sans");
  EXPECT_EQ(family_of(run_at(l, 1)), "Noto Emoji");
  // "a" takes one byte, the grinning face four and the space one, so the family starts at 6. Its
  // three emoji of four bytes and two joiners of three make 18 bytes, which puts the flag at 6 +
  // 18 + 1 = 25. The flag's 8 bytes put the heart at 34.
  const std::uint32_t family_at = 6, flag_at = family_at + static_cast<std::uint32_t>(family.size()) + 1;
  const std::uint32_t heart_at = flag_at + static_cast<std::uint32_t>(flag.size()) + 1;
  for (std::uint32_t at : {family_at, flag_at, heart_at}) {
    const LayoutCluster* c = l.cluster_at(at);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(family_of(l.runs()[c->run]), "Noto Emoji") << at;
  }
  // The end offset shows that the whole sequence is one cluster, here bytes 6 to 24. If the
  // joiners did not bind, the cluster would end after the man, at 10.
  EXPECT_EQ(l.cluster_at(family_at)->end, family_at + family.size());
  EXPECT_EQ(l.cluster_at(flag_at)->end, flag_at + flag.size());
  EXPECT_GT(l.cluster_at(family_at)->advance, 0);
}

// A space after an emoji separates words of the text: it takes the text's
// font, whose space is a fraction of the emoji font's.
TEST(TextLayout, SpaceAfterAnEmojiIsTheTextFontsSpace) {
  const std::string grin = "\U0001F600", dal = "\u062F", heh = "\u0647", beh = "\u0628", jeem = "\u062C";
  const std::string flag = "\U0001F1EB\U0001F1F7", heart = "\u2764\uFE0F";
  struct Case {
    std::string text, before;  // the space checked is the one in front of `before`
    std::string plain;         // the same font's space between two letters
  };
  const Case cases[] = {
      {"a" + grin + "b c " + grin + " d", " d", "c d"},
      {"a" + grin + " " + flag + " b", " b", "a b"},
      {"a " + heart + " b", " b", "a b"},
      {beh + grin + jeem + " " + dal + " " + grin + " " + heh, " " + heh, dal + " " + heh},
  };
  for (const Case& c : cases) {
    TextSource s = source(c.text);
    s.size_px = 96;
    TextSource plain = source(c.plain);
    plain.size_px = 96;
    const TextLayout t = layout_text(s), p = layout_text(plain);
    // rfind gives the byte offset of the space itself because `before` begins with it. In the
    // first case that is 13, after the second emoji, and not the space at 6 or 8. The reference is
    // the only space in `plain`, at offset 1 in "c d".
    const LayoutCluster* space = t.layout.cluster_at(static_cast<std::uint32_t>(c.text.rfind(c.before)));
    const LayoutCluster* reference = p.layout.cluster_at(static_cast<std::uint32_t>(c.plain.find(' ')));
    ASSERT_NE(space, nullptr) << c.text;
    ASSERT_NE(reference, nullptr) << c.plain;
    // Without this, two spaces of zero width would pass the comparison below.
    EXPECT_GT(reference->advance, 0) << c.plain;
    EXPECT_FLOAT_EQ(space->advance, reference->advance) << c.text;
    EXPECT_EQ(family_of(t.layout.runs()[space->run]), family_of(p.layout.runs()[reference->run])) << c.text;
  }
}

TEST(TextLayout, InstalledFontIsUsedOnlyWhenPresentAndUnchanged) {
  const auto serif = InstalledFont::resolve("Noto Serif");
  if (!serif) GTEST_SKIP() << "Noto Serif is not installed";
  const auto data = installed_font_data("Noto Serif");

  TextSource s = source("Hi \u0639\u0631\u0628\u064A");  // Latin, then Arabic letters
  s.installed = serif;
  const TextLayout used = layout_text(s);
  // Compares the font object itself, so the layout has to use the very data that
  // installed_font_data handed out.
  EXPECT_EQ(run_at(used.layout, 0).font, data->data);
  // The installed font has no Arabic: those letters fall back to the embedded Arabic font.
  EXPECT_EQ(family_of(run_at(used.layout, 3)), "Noto Sans Arabic");

  // Flipping one bit is enough to make the recorded hash differ from the file's. The name still
  // resolves, so only the hash can cause the fall back to the embedded Noto Sans.
  s.installed->file_hash ^= 1;  // a changed font file
  EXPECT_EQ(family_of(run_at(layout_text(s).layout, 0)), "Noto Sans");
  // The opposite case: the hash is that of a real font, but no family has the name.
  s.installed = InstalledFont{"No Such Family Anywhere", serif->file_hash};
  EXPECT_EQ(family_of(run_at(layout_text(s).layout, 0)), "Noto Sans");
}

TEST(TextLayout, CharactersNoListedFontHasComeFromTheSystem) {
  if (!installed_font_data("Noto Sans Hebrew")) GTEST_SKIP() << "no Hebrew font installed";
  const TextLayout t = layout_text(source("a \u05D0\u05D1"));  // Hebrew alef, bet
  // The Hebrew starts at byte 2, after "a" and the space. Any installed font that has the letters
  // will do, so the test asks only that it is not an embedded one.
  const LayoutRun& hebrew = run_at(t.layout, 2);
  EXPECT_EQ(family_of(hebrew), "other");
  EXPECT_TRUE(hebrew.rtl());
  // Glyph 0 is the font's missing-glyph box, so a run could name a system font and still show
  // nothing useful. The range glyph_begin to glyph_end excludes its end and indexes the glyph list
  // of the whole layout.
  for (std::uint32_t g = hebrew.glyph_begin; g < hebrew.glyph_end; ++g) EXPECT_NE(t.layout.glyphs()[g].id, 0u);
}

TEST(TextLayout, StyleFlagsReachTheRuns) {
  TextSource s = source("Ab \u0628\u0628 \U0001F600");
  const TextLayout plain = layout_text(s);
  for (const LayoutRun& run : plain.layout.runs()) {
    EXPECT_FALSE(run.underline || run.synthetic_bold || run.synthetic_slant);
    EXPECT_FLOAT_EQ(run.font_size, 24);
  }
  s.underline = s.bold = s.italic = true;
  const TextLayout styled = layout_text(s);
  // An empty run list would let the loop below pass without checking anything.
  ASSERT_FALSE(styled.layout.runs().empty());
  for (const LayoutRun& run : styled.layout.runs()) {
    // The embedded fonts have one upright regular face each.
    EXPECT_TRUE(run.underline);
    EXPECT_TRUE(run.synthetic_bold);
    EXPECT_TRUE(run.synthetic_slant);
    EXPECT_FLOAT_EQ(run.slant_degrees, 14);
    // The offset is measured with y up from the baseline, so a negative value lies below it. Each
    // run has its own, as Latin, Arabic and emoji come from different fonts.
    EXPECT_LT(run.underline_offset, 0) << family_of(run);  // below the baseline
    EXPECT_GT(run.underline_size, 0);
  }
}

TEST(TextContext, AFamilyWithABoldFaceUsesIt) {
  auto regular = read_file_bytes("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
  auto bold = read_file_bytes("/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf");
  if (!regular || !bold) GTEST_SKIP() << "fonts-noto-core is not installed";
  const auto context = init_font_context();
  // Both files are registered under one made-up name, which makes them two weights of a single
  // family. The bytes are moved into the font data, so `regular` and `bold` must not be read
  // afterwards.
  context->register_font(FontData::owning(std::move(*regular)), "Two Weights");
  context->register_font(FontData::owning(std::move(*bold)), "Two Weights");
  const StyledFace& b = context->styled_face(*context->styled("Two Weights", {700, false}));
  EXPECT_EQ(context->face(b.face).weight, 700);
  EXPECT_FALSE(b.synthetic_bold);
  // Neither file is italic, so the slant has to be synthesised, yet the weight must still pick the
  // regular face and not the bold one.
  const StyledFace& r = context->styled_face(*context->styled("Two Weights", {400, true}));
  EXPECT_EQ(context->face(r.face).weight, 400);
  EXPECT_TRUE(r.synthetic_slant);
  EXPECT_FALSE(context->styled("Nobody", {400, false}).has_value());
}

// A text with a combining mark right after a line break, and the text whose layout it must match.
// Both need the same byte length up to each cluster, or the offsets compared below would differ.
struct MarkCase {
  const char* text;
  const char* as_laid_out;
};

// Without this GoogleTest would print the raw bytes of the struct, which are only two pointers. It
// has to stay in the namespace of MarkCase to be found.
void PrintTo(const MarkCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.text)); }

class LineStartMark : public testing::TestWithParam<MarkCase> {};

TEST_P(LineStartMark, IsReplacedByAStandInOfTheSameLength) {
  const TextLayout got = layout_text(source(GetParam().text));
  const TextLayout want = layout_text(source(GetParam().as_laid_out));
  EXPECT_EQ(glyph_ids(got.layout), glyph_ids(want.layout));
  ASSERT_EQ(got.layout.clusters().size(), want.layout.clusters().size());
  for (std::size_t i = 0; i < got.layout.clusters().size(); ++i)
    EXPECT_EQ(got.layout.clusters()[i], want.layout.clusters()[i]);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineStartMark,
                         testing::Values(MarkCase{"x\n\u0301y", "x\n\u00A0y"},      // two bytes: no-break space
                                         MarkCase{"x\r\n\u20D7y", "x\r\n\u25CCy"},  // three bytes: dotted circle
                                         MarkCase{"x\u2028\U0001D167", "x\u2028\U0001D11E"}));  // four bytes

TEST(TextLayout, MarksElsewhereAreLeftAlone) {
  // A line start counts only when a line break comes before it. The start of the text has none,
  // and in "x\ny" the letter y stands between the break and the mark. Had the mark been replaced,
  // both layouts would have the same glyphs.
  for (const char* at : {"", "x\ny"}) {  // the very start of the text, and after a letter
    const TextLayout mark = layout_text(source(at + std::string("\u0301z")));
    const TextLayout space = layout_text(source(at + std::string("\u00A0z")));
    EXPECT_NE(glyph_ids(mark.layout), glyph_ids(space.layout)) << at;
  }
}

TEST(TextLayout, LinesEndOnlyAtLineBreaks) {
  std::string words;
  // Some 2000 characters, far wider than a usual page, still give one line: width alone does not
  // wrap.
  for (int i = 0; i < 400; ++i) words += "word ";
  EXPECT_EQ(layout_text(source(words)).layout.lines().size(), 1u);

  const TextLayout t = layout_text(source("a\nb\r\nc\u2029d\u000Be\u0085f\u2028g\fh\ri\n"));
  const auto lines = t.layout.lines();
  ASSERT_EQ(lines.size(), 10u);  // the final line break opens an empty last line
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_FLOAT_EQ(lines[i].top, static_cast<float>(i) * t.line_px);
  EXPECT_FLOAT_EQ(t.layout.height(), 10 * t.line_px);
  EXPECT_EQ(lines[1].start, 2u);
  EXPECT_EQ(lines[1].end, 5u);  // CR LF is one line break
  EXPECT_EQ(lines.back().start, lines.back().end);
}

TEST(TextLayout, AlignsLinesWithinTheWidestLine) {
  for (TextAlignment alignment : {TextAlignment::Left, TextAlignment::Center, TextAlignment::Right}) {
    TextSource s = source("short\nmuch longer line");
    s.alignment = alignment;
    const TextLayout t = layout_text(s);
    const LayoutLine& short_line = t.layout.lines()[0];
    const LayoutLine& long_line = t.layout.lines()[1];
    EXPECT_FLOAT_EQ(t.layout.width(), long_line.width);
    EXPECT_EQ(long_line.x, 0);
    // The room left beside the short line. With widths of 60 and 160 it is 100, so the short line
    // starts at 0, 50 or 100 for left, centre and right.
    const float free = long_line.width - short_line.width;
    const float want = alignment == TextAlignment::Left ? 0 : alignment == TextAlignment::Center ? free / 2 : free;
    EXPECT_FLOAT_EQ(short_line.x, want);
    // Clusters and glyphs already carry the alignment shift in their own x, so whoever draws them
    // must not add line.x again.
    EXPECT_FLOAT_EQ(t.layout.clusters()[short_line.cluster_begin].x, want);
    EXPECT_FLOAT_EQ(t.layout.glyphs()[t.layout.runs()[short_line.run_begin].glyph_begin].x, want);
  }
}

// Compares positions exactly, with no tolerance, since the same input has to give the same floats.
// A difference in the counts ends only this helper, before the loops could index past the shorter
// list; the calling test goes on.
void expect_same(const ParagraphLayout& a, const ParagraphLayout& b) {
  ASSERT_EQ(a.glyphs().size(), b.glyphs().size());
  for (std::size_t i = 0; i < a.glyphs().size(); ++i) {
    EXPECT_EQ(a.glyphs()[i].id, b.glyphs()[i].id);
    EXPECT_EQ(a.glyphs()[i].x, b.glyphs()[i].x);
    EXPECT_EQ(a.glyphs()[i].y, b.glyphs()[i].y);
  }
  ASSERT_EQ(a.clusters().size(), b.clusters().size());
  for (std::size_t i = 0; i < a.clusters().size(); ++i) EXPECT_EQ(a.clusters()[i], b.clusters()[i]);
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
}

TEST(TextLayout, SameSourceLaysOutIdenticallyEveryTimeAndOnEveryThread) {
  TextSource s = source("Mixed \u0645\u0631\u062D\u0628\u0627 text \U0001F600\nsecond line");
  s.alignment = TextAlignment::Center;
  const TextLayout first = layout_text(s);
  expect_same(first.layout, layout_text(s).layout);
  // A new thread has laid out nothing before, so any state kept per thread starts afresh there. It
  // is joined at once, which keeps the captured locals alive while it runs.
  std::thread([&] { expect_same(first.layout, layout_text(s).layout); }).join();
}

TEST(TextLayout, UnusableSizesLayOutEmptyInsteadOfFailing) {
  // Not a number, negative, infinite and zero. Even the height is 0 although the text has two
  // lines, so callers need no check of their own before layout.
  for (float size : {std::nanf(""), -5.0f, INFINITY, 0.0f}) {
    TextSource s = source("ab\ncd");
    s.size_px = size;
    const TextLayout t = layout_text(s);
    EXPECT_EQ(t.layout.width(), 0) << size;
    EXPECT_EQ(t.layout.height(), 0) << size;
  }
}

// Records the vertical extent and the number of calls of an outline. Only end points are measured
// and control points are ignored, so a curve could bulge past the bounds; the straight sides of an
// H cannot. With no points min_y stays above max_y.
struct Bounds : GlyphOutlineSink {
  double min_y = INFINITY, max_y = -INFINITY;
  int moves = 0, closes = 0, segments = 0;
  void point(double, double y) { min_y = std::min(min_y, y), max_y = std::max(max_y, y); }
  void move_to(double x, double y) override { ++moves, point(x, y); }
  void line_to(double x, double y) override { ++segments, point(x, y); }
  void quad_to(double, double, double x, double y) override { ++segments, point(x, y); }
  void cubic_to(double, double, double, double, double x, double y) override { ++segments, point(x, y); }
  void close() override { ++closes; }
};

TEST(GlyphOutline, ComesInPixelsWithYUp) {
  const TextLayout t = layout_text(source("H\U0001F600"));
  const ParagraphLayout& l = t.layout;
  Bounds h;
  // H and the emoji use different fonts and give one glyph each, so run 0 goes with glyph 0 and
  // run 1 with glyph 1.
  ASSERT_TRUE(glyph_outline(l.runs()[0], l.glyphs()[0].id, h));
  EXPECT_EQ(h.moves, h.closes);
  EXPECT_GT(h.segments, 4);
  EXPECT_NEAR(h.min_y, 0, 0.01);    // sits on the baseline
  // 714 / 1000 * 24 is about 17.1. With y down the top of the letter would be negative instead.
  EXPECT_NEAR(h.max_y, 17.1, 0.5);  // cap height 714 units of 1000 at 24 px
  Bounds emoji;
  ASSERT_TRUE(glyph_outline(l.runs()[1], l.glyphs()[1].id, emoji));
  EXPECT_GT(emoji.segments, 10);
}

// The installed font for a character is a file that has it; a code point no
// font can have (unassigned) has none, and a text holding such code points
// names each once, in text order, as drawn with the box. Spaces and
// invisible marks are no missing characters.
TEST(TextLayout, CharactersNoInstalledFontHasAreNamedOnce) {
  for (const char32_t cp : {U'\u05E9', U'\u0E1F', U'\u0915'}) {
    const std::optional<InstalledFontFace> face = installed_font_covering(cp);
    if (!face) GTEST_SKIP() << "no installed font has U+" << std::hex << static_cast<std::uint32_t>(cp);
    EXPECT_TRUE(std::filesystem::is_regular_file(face->file)) << face->file;
  }
  // Guards against the lookup returning some font for every character.
  EXPECT_FALSE(installed_font_covering(0x0378).has_value());
  const TextLayout t = layout_text(source("a\u0378 \u200Bb\u0379\u0378"));
  // Of the seven characters U+0378 comes twice and is listed once, at its first place. The space
  // and the zero-width space U+200B are left out even if a font lacks them.
  EXPECT_EQ(std::vector<char32_t>(t.layout.missing_characters().begin(), t.layout.missing_characters().end()),
            (std::vector<char32_t>{0x0378, 0x0379}));
  // The loop above has already shown that an installed font has the Hebrew letter, so falling back
  // to a system font must not count as missing.
  EXPECT_TRUE(layout_text(source("Небо ש")).layout.missing_characters().empty());
}

}  // namespace
}  // namespace kyr_content
