/*
 * Pins down the text, ordering and pixel helpers of the widgets with small worked cases. The two
 * comparison functions are run through stable_sort, so entries they hold equal must keep their
 * input order, and are also called both ways round to show that equality.
 */
#include "ui/widget_utils.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/panels/popup_model.hpp"

namespace brelva::ui {
namespace {

using kyr_core::ColorBgra;

TEST(TrimWhitespace, RemovesUnicodeWhiteSpaceAtTheEndsOnly) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"  brush \t\n", "brush"},
      {"\u00a0no-break\u00a0", "no-break"},
      {"\u3000ideographic\u3000", "ideographic"},
      {"\u2003em space inside stays\u2028", "em space inside stays"},
      {"inner \u00a0 kept", "inner \u00a0 kept"},
      {" \u00a0\u3000\t", ""},
      {"", ""},
      {"\u200bzero width is not white space\u200b", "\u200bzero width is not white space\u200b"},
      {"\xff broken \xfe", "\xff broken \xfe"},
  };
  for (const Case& c : cases) {
    const std::string_view trimmed = trim_whitespace(c.text);
    EXPECT_EQ(trimmed, c.expected) << c.text;
    // A view into the text, never a copy.
    if (!trimmed.empty()) {
      // Both ends must lie within the original string. An empty result is left out, since its
      // pointer carries no text to check.
      EXPECT_GE(trimmed.data(), c.text.data());
      EXPECT_LE(trimmed.data() + trimmed.size(), c.text.data() + c.text.size());
    }
  }
}

TEST(ListOrders, TagNamesPutFavoritesFirstThenLowerCaseOrder) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> sorted;
  };
  const std::vector<Case> cases{
      {{"inks", "Favorites", "Basics", "favorites"}, {"Favorites", "Basics", "favorites", "inks"}},
      {{"abc", "ABC", "Ab"}, {"Ab", "abc", "ABC"}},
      {{"\u00c9toiles", "f", "e", "\u00e9a"}, {"e", "f", "\u00e9a", "\u00c9toiles"}},
      {{"Favoritesx", "Favorites", "a"}, {"Favorites", "a", "Favoritesx"}},
  };
  for (Case c : cases) {
    std::ranges::stable_sort(c.names, compare_categories);
    EXPECT_EQ(c.names, c.sorted);
  }
  EXPECT_FALSE(compare_categories("ABC", "abc"));
  EXPECT_FALSE(compare_categories("abc", "ABC"));
}

TEST(ListOrders, ColoursByHueGreysFirstDarkToLight) {
  // Channels are given as blue, green, red, alpha, so {0, 0, 255, 255} is red.
  const ColorBgra black{0, 0, 0, 255}, white{255, 255, 255, 255}, grey{128, 128, 128, 255};
  // Saturation 0.04: still grey.
  const ColorBgra almost_grey{240, 240, 250, 255};
  const ColorBgra red{0, 0, 255, 255}, dark_red{0, 0, 120, 255}, orange{0, 128, 255, 255};
  const ColorBgra blue{255, 0, 0, 255}, half_red{0, 0, 255, 128};
  std::vector<ColorBgra> colours{blue, orange, red, white, dark_red, almost_grey, grey, black};
  std::ranges::stable_sort(colours, compare_colors_by_hue);
  EXPECT_EQ(colours, (std::vector<ColorBgra>{black, grey, almost_grey, white, dark_red, red, orange, blue}));
  // Alpha takes no part in the order: the two reds tie.
  EXPECT_FALSE(compare_colors_by_hue(red, half_red));
  EXPECT_FALSE(compare_colors_by_hue(half_red, red));
  // Magenta-side reds wrap to hues near 360, after blue.
  EXPECT_TRUE(compare_colors_by_hue(blue, ColorBgra{30, 0, 255, 255}));
}

TEST(SurfaceRows, GiveThePremultipliedBytesOfTheRowsThenTheTail) {
  kyr_core::Surface surface(2, 3);
  surface.row_mut(1)[0] = {10, 20, 200, 128};
  surface.row_mut(1)[1] = {1, 2, 3, 255};
  const std::uint8_t tail[] = {9, 9};
  // The row range excludes its end, so 1 to 2 is one row. Bytes come out as RGBA: red 200 at alpha
  // 128 gives 200 * 128 / 255, about 100.
  EXPECT_EQ(surface_rows_rgba(surface, 1, 2, tail),
            (std::vector<std::uint8_t>{100, 10, 5, 128, 3, 2, 1, 255, 9, 9}));
  // A reversed range gives nothing, and an end past the last row is cut to the height: 3 rows of 2
  // pixels at 4 bytes make 24.
  EXPECT_TRUE(surface_rows_rgba(surface, 2, 1).empty());
  EXPECT_EQ(surface_rows_rgba(surface, 0, 9).size(), 24u);
}

}  // namespace
}  // namespace brelva::ui
