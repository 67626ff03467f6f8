#include <gtest/gtest.h>

#include <vector>

#include "app/documents/history_rows.hpp"
#include "app/panels/color_text.hpp"
#include "app/panels/hue_ring.hpp"
#include "app/panels/layer_drop.hpp"

namespace brelva {
namespace {

TEST(LayerDrop, TargetAndLineFollowThePointer) {
  // Three rows 38 points high, 2 apart, top layer first.
  const std::vector<LayerRowSpan> rows = {{2, 0, 38}, {1, 40, 78}, {0, 80, 118}};
  struct Case {
    std::size_t dragged;
    float pointer_y;
    std::optional<LayerDrop> drop;
  };
  const std::vector<Case> cases = {
      {2, 10, std::nullopt},          // over its own row
      {2, 50, LayerDrop{2, 1, 79}},   // down: line below the target
      {2, 200, LayerDrop{2, 0, 119}}, // below every row: the bottom row
      {0, -30, LayerDrop{0, 2, -1}},  // above the top: the top row, line above it
      {0, 39, LayerDrop{0, 1, 39}},   // in the gap: the next row down
      {1, 100, LayerDrop{1, 0, 119}},
      {1, 78, LayerDrop{1, 0, 119}},  // a bottom edge belongs to the row below
  };
  for (const Case& c : cases)
    EXPECT_EQ(layer_drop(rows, c.dragged, c.pointer_y), c.drop) << c.dragged << " at " << c.pointer_y;
  EXPECT_EQ(layer_drop({}, 0, 5), std::nullopt);
  const std::vector<LayerRowSpan> one = {{0, 0, 38}};
  EXPECT_EQ(layer_drop(one, 0, 500), std::nullopt);
}

TEST(LayerDrop, EdgeScrollTowardsTheEdgeHeldAndFasterPastIt) {
  // A list from 100 to 420.
  EXPECT_EQ(layer_drag_edge_scroll(260, 100, 420, 0.1f), 0.0f);
  EXPECT_EQ(layer_drag_edge_scroll(125, 100, 420, 0.1f), 0.0f);
  EXPECT_LT(layer_drag_edge_scroll(110, 100, 420, 0.1f), 0.0f);
  EXPECT_GT(layer_drag_edge_scroll(410, 100, 420, 0.1f), 0.0f);
  EXPECT_LT(layer_drag_edge_scroll(60, 100, 420, 0.1f), layer_drag_edge_scroll(100, 100, 420, 0.1f));
  EXPECT_GT(layer_drag_edge_scroll(480, 100, 420, 0.1f), layer_drag_edge_scroll(420, 100, 420, 0.1f));
  // Bounded however far out, and nothing without time.
  EXPECT_FLOAT_EQ(layer_drag_edge_scroll(5000, 100, 420, 1.0f), layer_drag_edge_scroll(9000, 100, 420, 1.0f));
  EXPECT_EQ(layer_drag_edge_scroll(5000, 100, 420, 0.0f), 0.0f);
}

TEST(HexColor, AcceptedAndRefusedTexts) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"#0f8", 0xFF00FF88},
      {"12345678", 0x78123456},
      {"  ##ABCDEF  ", 0xFFABCDEF},
      {"abcdef", 0xFFABCDEF},
      {"\t#000\n", 0xFF000000},
      {"12345", std::nullopt},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"GGGGGG", std::nullopt},
      {"12 456", std::nullopt},
      {"+12345", std::nullopt},
      {"0x1234", std::nullopt},
      {"123456789", std::nullopt},
  };
  for (const auto& [text, colour] : cases) EXPECT_EQ(parse_hex_color(text), colour) << '"' << text << '"';
}

TEST(HexColor, ReadoutShowsAlphaOnlyWhenTranslucent) {
  EXPECT_EQ(color_hex_text(kyr_core::ColorBgra::from_u32(0xFF00FF88)), "00FF88");
  EXPECT_EQ(color_hex_text(kyr_core::ColorBgra::from_u32(0x78123456)), "12345678");
}

TEST(HexColor, HueSaturationAndValueOfAColour) {
  const Hsva red = argb_to_hsva(0xFFFF0000);
  EXPECT_FLOAT_EQ(red.hue, 0.0f);
  EXPECT_FLOAT_EQ(red.saturation, 1.0f);
  EXPECT_FLOAT_EQ(red.value, 1.0f);
  EXPECT_FLOAT_EQ(argb_to_hsva(0xFFFF00FF).hue, 300.0f);  // red is the maximum, g − b negative
  EXPECT_FLOAT_EQ(argb_to_hsva(0xFF00FF00).hue, 120.0f);
  EXPECT_FLOAT_EQ(argb_to_hsva(0xFF0000FF).hue, 240.0f);
  const Hsva grey = argb_to_hsva(0x80808080);
  EXPECT_FLOAT_EQ(grey.saturation, 0.0f);
  EXPECT_EQ(grey.alpha, 0x80);
  EXPECT_FLOAT_EQ(argb_to_hsva(0xFF000000).saturation, 0.0f);
  // Back and forth gives the colour again.
  for (const std::uint32_t argb : {0xFF0F8833u, 0x7F123456u, 0xFFFFFFFFu})
    EXPECT_EQ(hsva_to_argb(argb_to_hsva(argb)), argb);
}

TEST(HistoryRows, GlyphsAndVisibleRows) {
  EXPECT_EQ(history_glyph(kyr_doc::HistoryIcon::SelectAll), history_glyph(kyr_doc::HistoryIcon::MoveSelection));
  EXPECT_EQ(history_glyph(kyr_doc::HistoryIcon::UntitledDocument), U'\uE0C9');
  EXPECT_EQ(history_glyph(kyr_doc::HistoryIcon::MaskEdit), U'\uE2AA');
  EXPECT_EQ(history_visible_rows(0), 4);
  EXPECT_EQ(history_visible_rows(41 + 27 * 6 + 26), 6);
  EXPECT_EQ(history_visible_rows(5000), 11);
}

TEST(HistoryRows, ScrollShowsTheRowWholeMovingAsLittleAsItCan) {
  struct Case {
    std::size_t row;
    float scroll, height, expected;
  };
  const Case cases[] = {
      {3, 0, 107, 0},                    // visible: left alone
      {30, 0, 107, 27 * 30 + 26 - 107},  // below: its bottom at the list's bottom
      {2, 500, 107, 54},                 // above: its top at the list's top
      {4, 0, 20, 108},                   // a list lower than a row: its top
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(history_scroll_to_row(c.row, c.scroll, c.height), c.expected) << c.row;
}

}  // namespace
}  // namespace brelva
