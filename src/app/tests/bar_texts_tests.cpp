/*
 * Checks the short texts of the bars against literal strings: shortened titles, zoom numbers,
 * lengths in units, tool hints and status fields. Most tests are tables or single calls, so a
 * change in wording, rounding or padding shows up here at once. The status field test instead
 * builds an editor state and changes it step by step, so its later expectations rest on the
 * earlier lines.
 */
#include "app/bar_texts.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "app/canvas/ruler_scale.hpp"
#include "app/core/number_text.hpp"

namespace brelva {
namespace {

using kyr_settings::LengthUnit;
using kyr_tools::ToolKind;

// The limit includes the ellipsis but not the four spaces added at the end. Half of it goes to the
// head and what is left after the ellipsis to the tail: 18 gives 9 + 1 + 8, and 3 gives 1 + 1 + 1.
// A title of exactly the limit is left uncut.
TEST(ShortenTitleMiddle, KeepsHeadAndTailByCodePoints) {
  const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {forty, 18, "abcdefghi\u20266789ABCD    "},
      {forty, 32, "abcdefghijklmnop\u2026z0123456789ABCD    "},
      {forty, 4, "ab\u2026D    "},
      {"short.png", 8, "shor\u2026png    "},
      {"exact.pn", 8, "exact.pn    "},
      // Accented letters count once each and are never cut in half.
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 8, "\u00e9\u00e9\u00e9\u00e9\u2026\u00e9\u00e9\u00e9    "},
      // A name of a megabyte keeps as few characters as a short one.
      {std::string(std::size_t{1} << 20, 'x') + "\u00e9nd", 8, "xxxx\u2026\u00e9nd    "},
      {"\u00e9" + std::string(std::size_t{1} << 20, 'y'), 3, "\u00e9\u2026y    "},
  };
  for (const Case& c : cases) EXPECT_EQ(shorten_title_middle(c.text, c.limit), c.expected) << c.text << " " << c.limit;
}

// Characters other than digits are skipped, not treated as an end or a decimal point, so "1,5"
// reads as 15. Text without digits, zero, and numbers past 32 bits give no value; 4294967295 is
// the largest that fits.
TEST(ZoomField, TakesTheDigitsInOrder) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> percent;
  };
  const Case cases[] = {{"250 %", 250u}, {"1,5", 15u},           {"007%", 7u},
                        {"abc", std::nullopt}, {"0", std::nullopt}, {"99999999999", std::nullopt},
                        {"4294967295", 4294967295u}};
  for (const Case& c : cases) EXPECT_EQ(parse_zoom_digits(c.text), c.percent) << c.text;
  // 66.5 percent is shown as 67, so the value is rounded, not cut.
  EXPECT_EQ(shown_zoom_percent(0.665f), 67u);
  EXPECT_EQ(shown_zoom_percent(1.0f), 100u);
}

TEST(UnitText, PixelsInchesAndCentimetres) {
  // Inches are pixels over dpi, and centimetres 2.54 times that: 640 / 72 = 8.89 and 22.58.
  EXPECT_EQ(unit_number_text(640, 72, LengthUnit::Pixels), "640");
  EXPECT_EQ(unit_number_text(640, 72, LengthUnit::Inches), "8.89");
  EXPECT_EQ(unit_number_text(480, 72, LengthUnit::Inches), "6.67");
  EXPECT_EQ(unit_number_text(640, 72, LengthUnit::Centimeters), "22.58");
  EXPECT_EQ(unit_number_text(480, 72, LengthUnit::Centimeters), "16.93");
  EXPECT_EQ(view_indicator_text(90.0f, true), "90\u00b0, mirrored");
  EXPECT_EQ(view_indicator_text(0.0f, true), "0\u00b0, mirrored");
}

TEST(NumberText, ZeroNeverCarriesAMinus) {
  // -0.3 rounds to zero and would print as "-0" if its sign were kept, while -0.6 rounds to a real
  // -1.
  EXPECT_EQ(view_indicator_text(-0.3f, false), "0\u00b0");
  EXPECT_EQ(view_indicator_text(-0.0f, false), "0\u00b0");
  EXPECT_EQ(view_indicator_text(-0.6f, false), "-1\u00b0");
  EXPECT_EQ(unit_number_text(-0.2, 72, LengthUnit::Pixels), "0");
  // One tenth of a pixel at 72 dpi is about 0.001 inch, which vanishes at two decimals; a whole
  // pixel is 0.014 and keeps its minus.
  EXPECT_EQ(unit_number_text(-0.1, 72, LengthUnit::Inches), "0.00");
  EXPECT_EQ(unit_number_text(-0.1, 72, LengthUnit::Centimeters), "0.00");
  EXPECT_EQ(unit_number_text(-1, 72, LengthUnit::Inches), "-0.01");
  EXPECT_EQ(ruler_label(-0.04), "0.0");
  EXPECT_EQ(without_minus_zero(-0.004, 2), 0.0);
  // Needed beside the comparison above, since -0.0 also equals 0.0.
  EXPECT_FALSE(std::signbit(without_minus_zero(-0.004, 2)));
  // -0.006 would show as -0.01, so it comes back as it was, not rounded.
  EXPECT_EQ(without_minus_zero(-0.006, 2), -0.006);
}

TEST(ToolHints, SharedLettersSayPressAgain) {
  EXPECT_EQ(tool_letter_hint(ToolKind::RectangleSelect), "(S; press S again for the next tool)");
  EXPECT_EQ(tool_letter_hint(ToolKind::Zoom), "(Z)");
  EXPECT_EQ(tool_letter_hint(ToolKind::Ellipse), "(O; press O again for the next tool)");
  EXPECT_EQ(tool_letter_hint(ToolKind::EditPath), "(A)");
  EXPECT_EQ(tool_hint(ToolKind::Zoom), "Left click to zoom in, right click to zoom out, middle click to slide");
  // Runs over the kinds by number, so a tool added without a hint fails here.
  for (std::uint8_t k = 0; k < ToolKind::count; ++k)
    EXPECT_FALSE(tool_hint(ToolKind{static_cast<ToolKind::Value>(k)}).empty());
}

TEST(StatusFields, FollowTheDocumentItsViewAndSelection) {
  AppState state = default_editor_state();
  EXPECT_TRUE(status_fields(state).empty());
  DocumentWindow& window = state.add_untitled_document(640, 480);
  window.document.dpi = 72.0;
  window.view.zoom = 0.125f;
  using K = StatusFieldKind;
  // With no pointer over the canvas its field stays, with empty text, while an unturned view and a
  // missing selection have no field. The zoom of 12.5 percent is expected as 12.
  EXPECT_EQ(status_fields(state), (std::vector<StatusField>{{K::Zoom, "12%"}, {K::Size, "640 \u00d7 480 px"},
                                                            {K::Pointer, ""}}));
  window.view.mirror = true;
  window.view.rotation = 90.0f;
  state.units = LengthUnit::Inches;
  state.canvas.pointer_pixel = std::pair{72, 144};
  // The rectangle is given as x, y, width and height, hence 11 × 7 below.
  window.document.replace_selection(kyr_core::Mask::from_rect(640, 480, kyr_core::RectI{3, 4, 11, 7}));
  state.units = LengthUnit::Pixels;
  EXPECT_EQ(status_fields(state),
            (std::vector<StatusField>{{K::Zoom, "12%"},
                                      {K::View, "90\u00b0, mirrored"},
                                      {K::Size, "640 \u00d7 480 px"},
                                      {K::Pointer, "72, 144"},
                                      {K::Selection, "11 \u00d7 7"}}));
  state.units = LengthUnit::Inches;
  // Size is at index 2 and the pointer at 3 because the turned view now has a field before them.
  // Pixel 72, 144 at 72 dpi is 1.00, 2.00 inches.
  EXPECT_EQ(status_fields(state)[2].text, "8.89 \u00d7 6.67 in");
  EXPECT_EQ(status_fields(state)[3].text, "1.00, 2.00");
}

}  // namespace
}  // namespace brelva
