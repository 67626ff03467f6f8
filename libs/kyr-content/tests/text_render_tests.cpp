/*
 * Checks the pixels that rasterize_text and redraw_text_change produce, without any stored
 * reference images. A test usually draws a plain text first, finds its painted rows and columns
 * through the alpha helpers, and then samples a styled drawing at those places. Distances are
 * worked out from size, stroke width and transform. The last tests carry one surface through a
 * series of edits, where the previous layout and the pixels drawn from it have to stay in step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "kyr_content/render.hpp"
#include "kyr_content/text_layout.hpp"
#include "kyr_core/debug_print.hpp"

namespace kyr_content {
namespace {

using kyr_core::ColorBgra;
using kyr_core::Surface;

constexpr ColorBgra black{0, 0, 0, 255};
// Channels are in the order blue, green, red, alpha, so the 255 in third place is red.
constexpr ColorBgra outline_red{0, 0, 255, 255};

TextSource text(std::string s, float size = 48) {
  TextSource t;
  t.text = std::move(s);
  t.size_px = size;
  t.line_height = 1.2f;
  t.fill = black;
  // The margin of 10 leaves room for outlines, bold and slant to grow to the left and upwards.
  // Expected positions have to add it to values taken from the layout.
  t.origin = {10, 10};
  return t;
}

StrokeStyle outline(ColorBgra color, double width) { return {color, width, LineJoin::Round, StrokeCap::Round, 4, {}}; }

// Counts in units of one opaque pixel, so two pixels of half alpha add up to about 1. Colour plays
// no part.
double total_alpha(const Surface& s) {
  double sum = 0;
  for (ColorBgra p : s.pixels()) sum += p.a / 255.0;
  return sum;
}

// The exact comparison is sound because no term is negative: the sum is 0 only if every alpha is
// 0.
bool nothing_drawn(const Surface& s) { return total_alpha(s) == 0; }

// For an opaque shape this is its width in the row with fractions kept, so it measures finer than
// row_extent, which counts whole columns.
double row_coverage(const Surface& s, std::uint32_t y) {
  double sum = 0;
  for (std::uint32_t x = 0; x < s.width(); ++x) sum += s.at(x, y).a / 255.0;
  return sum;
}

// The alpha-weighted mean x of row y.
double row_centre(const Surface& s, std::uint32_t y) {
  double sum = 0, moment = 0;
  for (std::uint32_t x = 0; x < s.width(); ++x) {
    sum += s.at(x, y).a;
    // Columns are weighted at their centres: equal alpha in columns 10 and 11 gives 11.0. A row
    // with no alpha divides 0 by 0 and yields NaN, so callers pass rows known to be painted.
    moment += s.at(x, y).a * (x + 0.5);
  }
  return moment / sum;
}

// First and last column of row y with any alpha, or (-1, -1).
std::pair<int, int> row_extent(const Surface& s, std::uint32_t y) {
  // Both ends are inclusive, so the width is last - first + 1. The faintest edge pixel counts,
  // which can make a shape look up to a pixel wider on each side.
  int first = -1, last = -1;
  for (std::uint32_t x = 0; x < s.width(); ++x) {
    if (s.at(x, y).a == 0) continue;
    if (first < 0) first = static_cast<int>(x);
    last = static_cast<int>(x);
  }
  return {first, last};
}

// The rows with any alpha: first and last, or (-1, -1).
std::pair<int, int> painted_rows(const Surface& s) {
  int first = -1, last = -1;
  for (std::uint32_t y = 0; y < s.height(); ++y) {
    if (row_coverage(s, y) == 0) continue;
    if (first < 0) first = static_cast<int>(y);
    last = static_cast<int>(y);
  }
  return {first, last};
}

// Measured from the top of the text, not of the surface, so callers add the origin's 10.
float baseline_of(const TextSource& source) { return layout_text(source).layout.lines()[0].baseline; }

TEST(RasterizeText, NothingDrawableIsTransparent) {
  for (const char* s : {"", "   ", "\n\n"}) {
    TextSource t = text(s);
    // An outline is set as well, to show that spaces and line breaks give it nothing to follow.
    t.outline = outline(outline_red, 3);
    const Surface surface = rasterize_text(t, Affine::identity(), 100, 80);
    EXPECT_EQ(surface.width(), 100u);
    EXPECT_EQ(surface.height(), 80u);
    EXPECT_TRUE(nothing_drawn(surface)) << '"' << s << '"';
  }
  EXPECT_TRUE(rasterize_text(text("Hi"), Affine::identity(), 0, 50).pixels().empty());
  // The linear part is all zero, so the transform squeezes the whole text into the point (5, 5)
  // and no area is left to paint.
  EXPECT_TRUE(nothing_drawn(rasterize_text(text("Hi"), Affine{0, 0, 0, 0, 5, 5}, 100, 80)));
  TextSource nan_size = text("Hi");
  nan_size.size_px = std::nanf("");
  EXPECT_TRUE(nothing_drawn(rasterize_text(nan_size, Affine::identity(), 100, 80)));
}

TEST(RasterizeText, UnderlineBarsBelowTheBaseline) {
  TextSource spaces = text("    ");
  spaces.underline = true;
  const Surface bars = rasterize_text(spaces, Affine::identity(), 200, 100);
  ASSERT_FALSE(nothing_drawn(bars));
  const double baseline = 10 + baseline_of(spaces);
  const auto [top, bottom] = painted_rows(bars);
  EXPECT_GE(top, std::floor(baseline));
  EXPECT_LE(bottom, baseline + 8);
  // It spans the run's advance, trailing spaces included.
  const auto [left, right] = row_extent(bars, static_cast<std::uint32_t>(top + 1));
  EXPECT_EQ(left, 10);
  EXPECT_NEAR(right + 1 - left, layout_text(spaces).layout.runs()[0].advance, 1.0);

  // Under letters it adds coverage below the baseline only.
  TextSource word = text("mm");
  const Surface plain = rasterize_text(word, Affine::identity(), 200, 100);
  word.underline = true;
  const Surface underlined = rasterize_text(word, Affine::identity(), 200, 100);
  EXPECT_GT(total_alpha(underlined), total_alpha(plain) + 20);
  // The last whole row above the baseline is left out as well: with a baseline at 61.3 rows 0 to
  // 59 are compared. All of them must match exactly.
  for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(baseline) - 1; ++y)
    EXPECT_EQ(row_coverage(underlined, y), row_coverage(plain, y)) << y;
}

TEST(RasterizeText, OutlineReachesItsWidthBeyondTheGlyphs) {
  TextSource t = text("I", 96);
  const Affine scale2{2, 0, 0, 2, 0, 0};
  const Surface plain = rasterize_text(t, scale2, 300, 300);
  t.outline = outline(outline_red, 0);
  // Compares all pixels, so a zero width must not leave even a hairline around the letter.
  EXPECT_EQ(rasterize_text(t, scale2, 300, 300), plain);  // width 0: no outline

  t.outline = outline(outline_red, 3);
  const Surface outlined = rasterize_text(t, scale2, 300, 300);
  const auto [top, bottom] = painted_rows(plain);
  const std::uint32_t middle = static_cast<std::uint32_t>((top + bottom) / 2);
  const auto [pl, pr] = row_extent(plain, middle);
  const auto [ol, orr] = row_extent(outlined, middle);
  // The outline reaches its full width of 3 beyond the contour, not half of it, and the transform
  // doubles that to 6 pixels. The tolerance of 1 allows for partly covered edge columns.
  EXPECT_NEAR(pl - ol, 6, 1);  // 2·w in the target
  EXPECT_NEAR(orr - pr, 6, 1);
  // Two columns in from the outer edge is past the soft edge but still well inside the 6 pixel
  // band.
  EXPECT_EQ(outlined.at(static_cast<std::uint32_t>(ol + 2), middle), outline_red);
  EXPECT_EQ(outlined.at(static_cast<std::uint32_t>((pl + pr) / 2), middle), black);  // the fill on top
}

TEST(RasterizeText, SemiTransparentFillShowsTheInnerHalfOfTheOutline) {
  TextSource t = text("I", 200);
  // Half-transparent blue, so that the red outline beneath shows through.
  t.fill = {255, 0, 0, 128};
  const Surface plain = rasterize_text(t, Affine::identity(), 200, 300);
  t.outline = outline(outline_red, 5);
  const Surface s = rasterize_text(t, Affine::identity(), 200, 300);
  const auto [top, bottom] = painted_rows(plain);
  const std::uint32_t middle = static_cast<std::uint32_t>((top + bottom) / 2);
  const auto [left, right] = row_extent(plain, middle);
  // A difference of at least 15 puts the middle 7 or more columns from either edge, while the
  // outline reaches only 5 inwards. In a narrower stem the sample of the fill alone would hit the
  // outline.
  ASSERT_GT(right - left, 14);  // the middle lies beyond the inner band
  // Inside the glyph by less than the width: fill over outline, both colours.
  const ColorBgra band = s.at(static_cast<std::uint32_t>(left + 3), middle);
  // Blue at 128 / 255 over opaque red leaves about 128 blue and 127 red with full alpha. With the
  // outline drawn on top the blue would be 0, and with its inner half cut away the alpha would
  // stay at 128.
  EXPECT_EQ(band.a, 255);
  EXPECT_GT(band.b, 100);
  EXPECT_GT(band.r, 100);
  // Deep inside: the fill alone over nothing.
  EXPECT_EQ(s.at(static_cast<std::uint32_t>((left + right) / 2), middle), (ColorBgra{255, 0, 0, 128}));
  // Outside the glyph: the outline alone.
  EXPECT_EQ(s.at(static_cast<std::uint32_t>(left - 3), middle), outline_red);
}

TEST(RasterizeText, SyntheticBoldThickensByATwentyFourthOfTheSize) {
  TextSource t = text("I", 96);
  const Surface regular = rasterize_text(t, Affine::identity(), 200, 200);
  t.bold = true;
  const TextLayout layout = layout_text(t);
  ASSERT_TRUE(layout.layout.runs()[0].synthetic_bold);  // the embedded family has no bold face
  const Surface bold = rasterize_text(t, Affine::identity(), 200, 200);
  const auto [top, bottom] = painted_rows(regular);
  const std::uint32_t middle = static_cast<std::uint32_t>((top + bottom) / 2);
  // 96 / 24 is 4 pixels in all, 2 on each side of the stem. Coverage is compared instead of column
  // counts, which could not resolve a tolerance of 0.1.
  EXPECT_NEAR(row_coverage(bold, middle) - row_coverage(regular, middle), 96.0 / 24, 0.1);
  const auto [bold_top, bold_bottom] = painted_rows(bold);
  // The contour grows in all directions, so the letter also gets 2 rows taller at each end.
  EXPECT_EQ(bold_top, top - 2);
  EXPECT_EQ(bold_bottom, bottom + 2);
}

TEST(RasterizeText, SyntheticItalicSlantsByFourteenDegrees) {
  TextSource t = text("I", 96);
  const Surface upright = rasterize_text(t, Affine::identity(), 200, 200);
  t.italic = true;
  ASSERT_TRUE(layout_text(t).layout.runs()[0].synthetic_slant);
  const Surface italic = rasterize_text(t, Affine::identity(), 200, 200);
  const auto [top, bottom] = painted_rows(upright);
  // Five rows in from each end keeps both samples clear of soft edges. `high` is the upper row and
  // so the smaller number, which makes low - high positive.
  const std::uint32_t high = static_cast<std::uint32_t>(top + 5), low = static_cast<std::uint32_t>(bottom - 5);
  EXPECT_NEAR(row_centre(upright, high) - row_centre(upright, low), 0, 0.05);
  // The tangent of 14 degrees is about 0.249, so rows 58 apart should shift by about 14.5 pixels,
  // the upper one to the right.
  EXPECT_NEAR(row_centre(italic, high) - row_centre(italic, low), std::tan(14 * M_PI / 180) * (low - high), 0.2);
  // Slanted about the baseline: the foot stays where it was.
  EXPECT_NEAR(row_centre(italic, low),
              row_centre(upright, low) + std::tan(14 * M_PI / 180) * (10 + baseline_of(t) - low - 0.5), 0.2);
}

TEST(RasterizeText, ArabicAndEmojiAreDrawn) {
  // Two texts of the same script per pair. If the font lacked the glyphs, both would draw the same
  // box, which has enough alpha to pass the coverage checks but fails the comparison of the two
  // surfaces.
  const std::pair<const char*, const char*> pairs[] = {
      {"\u0628\u0628\u0628", "\u062C\u062C\u062C"},  // beh, jeem: joined Arabic
      {"\U0001F600", "\U0001F680"},                  // grinning face, rocket
  };
  for (const auto& [a, b] : pairs) {
    const Surface sa = rasterize_text(text(a), Affine::identity(), 200, 100);
    const Surface sb = rasterize_text(text(b), Affine::identity(), 200, 100);
    EXPECT_GT(total_alpha(sa), 50) << a;
    EXPECT_GT(total_alpha(sb), 50) << b;
    EXPECT_NE(sa, sb) << a << " and " << b << " should not both be a missing-glyph box";
  }
}

TEST(RasterizeText, AliasedTextIsAllOrNothing) {
  TextSource t = text("Brelva \u0628\u0628 \U0001F600", 30);
  t.antialias = false;
  t.bold = true;
  t.outline = outline(outline_red, 1.5);
  // The slanted, scaled and shifted transform keeps edges off the pixel grid, so any smoothing
  // left in fill, bold or outline would show as an alpha in between. Fill and outline are both
  // opaque here; a translucent colour would break the check by itself.
  const Surface s = rasterize_text(t, Affine{1.1, 0.3, -0.2, 0.9, 3.5, 1.25}, 300, 120);
  ASSERT_FALSE(nothing_drawn(s));
  for (ColorBgra p : s.pixels()) EXPECT_TRUE(p.a == 0 || p.a == 255) << p;
}

TEST(RasterizeText, SameBytesOnEveryRunAndThread) {
  TextSource t = text("Quick brown fox\njumps \u0628\u0628\u0628 \U0001F680", 26);
  t.alignment = TextAlignment::Center;
  t.underline = true;
  t.italic = true;
  // A dashed, mitred and translucent outline over two aligned, slanted and underlined lines brings
  // many rounding steps into play, where a result that depends on order or thread would show.
  t.outline = StrokeStyle{{10, 200, 30, 200}, 1.25, LineJoin::Miter, StrokeCap::Butt, 4, {2, 1}};
  t.fill = {200, 100, 50, 180};
  const Affine m{0.9, 0.1, -0.2, 1.1, 7.5, 3.25};
  const Surface first = rasterize_text(t, m, 320, 140);
  ASSERT_FALSE(nothing_drawn(first));
  EXPECT_EQ(rasterize_text(t, m, 320, 140), first);
  Surface other;
  // Joined before `other` is read, so the comparison does not race with the drawing.
  std::thread([&] { other = rasterize_text(t, m, 320, 140); }).join();
  EXPECT_EQ(other, first);
}

}  // namespace
}  // namespace kyr_content

namespace kyr_content {
namespace {

// A few hundred words in short lines, with Arabic and an emoji among them.
std::string long_text() {
  const char* words[] = {"lorem", "ipsum", "\u0645\u0631\u062D\u0628\u0627", "sit", "amet", "\U0001F44D",
                         "layer", "text"};
  std::string s;
  // 144 words, twelve to a line, give 12 lines. The last word is followed by a line break too,
  // which opens an empty thirteenth line.
  for (int i = 0; i < 144; ++i) {
    s += words[i % 8];
    s += i % 12 == 11 ? "\n" : " ";
  }
  return s;
}

// Replaces `remove` bytes at byte offset `at` with `insert`. Both ends have to fall between UTF-8
// characters, so changing the word list of long_text can make the fixed offsets below invalid.
struct Edit {
  std::size_t at;
  std::size_t remove;
  std::string insert;
};

// Each edit redrawn in part equals the whole text drawn anew, byte for byte,
// and only rows near the edited lines are drawn.
TEST(TextRender, RedrawingAChangeEqualsDrawingTheWholeText) {
  struct Style {
    const char* name;
    TextSource source;
    Affine transform;
  };
  TextSource plain = text(long_text(), 14);
  TextSource styled = plain;
  styled.bold = true;
  styled.italic = true;
  styled.underline = true;
  styled.alignment = TextAlignment::Center;
  styled.outline = outline(outline_red, 1.5);
  TextSource aliased = plain;
  aliased.antialias = false;
  const Style styles[] = {
      {"plain", plain, Affine{1, 0, 0, 1, 3, 5}},
      {"bold italic underlined, outlined, centred", styled, Affine{1, 0, 0, 1, 0.25, -2}},
      {"aliased, scaled and turned", aliased, Affine{0.9, 0.2, -0.2, 0.9, 40.5, 10.25}},
  };
  const std::size_t middle = long_text().size() / 2;
  // Edits build on each other, so their order matters. The text has 864 bytes, which puts `middle`
  // at 432, the start of the seventh line. The first two edits make "yz wxlorem" there, and the
  // third takes three bytes from 434, leaving "yzlorem". The fifth removes exactly the line break
  // that the fourth put in.
  const Edit edits[] = {
      {middle, 0, "x"},                       // a letter in a line
      {middle, 0, "yz w"},                    // more, with a space
      {middle + 2, 3, ""},                    // a deletion
      {middle, 0, "\n"},                      // a line break: every line below moves
      {middle, 1, ""},                        // and joined again
      {middle - 40, 0, "\U0001F600 \u0627"},  // other scripts
  };
  constexpr std::uint32_t width = 640, height = 300;
  for (const Style& style : styles) {
    SCOPED_TRACE(style.name);
    TextSource source = style.source;
    Surface surface = rasterize_text(source, style.transform, width, height);
    TextLayout shown = layout_text(source);
    int partial = 0;
    for (const Edit& edit : edits) {
      source.text.replace(edit.at, edit.remove, edit.insert);
      TextLayout next = layout_text(source);
      // Needs the surface as drawn from `shown`, together with the source and layout of the new
      // text. It updates the surface in place and returns the area drawn.
      const std::optional<kyr_core::RectI> area = redraw_text_change(surface, source, shown, next, style.transform);
      if (area) {
        ++partial;
        EXPECT_LT(area->height, height);
      } else {
        // With no area returned the change could not be drawn in part, and the caller has to draw
        // the whole text to bring the surface up to date.
        surface = rasterize_text(source, style.transform, width, height);
      }
      // The next edit compares against this layout. Keeping the older one would describe pixels no
      // longer on the surface.
      shown = std::move(next);
      // The reference is drawn from nothing each time, while `surface` keeps what earlier edits
      // left on it, so a stale pixel from any step shows up here.
      const Surface whole = rasterize_text(source, style.transform, width, height);
      ASSERT_EQ(surface.pixels().size(), whole.pixels().size());
      EXPECT_TRUE(std::equal(surface.pixels().begin(), surface.pixels().end(), whole.pixels().begin()))
          << "after inserting \"" << edit.insert << "\" at " << edit.at;
    }
    // Without this a function that always declined would pass, since the fallback draws the same
    // whole text as the reference.
    EXPECT_GT(partial, 0);
  }
}

TEST(TextRender, RedrawingNoChangeDrawsNothing) {
  const TextSource source = text("one\ntwo");
  Surface surface = rasterize_text(source, Affine::identity(), 200, 150);
  const TextLayout layout = layout_text(source);
  // An empty rectangle says that nothing had to be drawn, which differs from no value, the answer
  // that makes the caller draw everything.
  EXPECT_EQ(redraw_text_change(surface, source, layout, layout, Affine::identity()), kyr_core::RectI{});
}

}  // namespace
}  // namespace kyr_content
