#include "app/tab_strip_layout.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brelva {
namespace {

// Tabs of 100 points, the room between the groups 400 to 800 on a row centred at 640.
std::vector<float> tabs(std::size_t count) { return std::vector<float>(count, 100.0f); }

TEST(TabStrip, TabsThatFitAreCentredOnTheRowOrInTheRoomAndNeverScroll) {
  struct Case {
    std::size_t count;
    float centre;
    float first_left;
  };
  for (const Case& c : {
           Case{1, 640.0f, 590.0f},  // centred on the row
           Case{3, 640.0f, 490.0f},
           Case{3, 700.0f, 450.0f},  // too wide round 700 before 792: centred in the room
           Case{2, 600.0f, 500.0f},
       }) {
    SCOPED_TRACE(c.count);
    const std::vector<float> widths = tabs(c.count);
    const TabStrip strip = tab_strip_layout(400.0f, 800.0f, c.centre, widths, 250.0f);
    EXPECT_FALSE(strip.scrolls);
    EXPECT_EQ(strip.scroll, 0.0f);
    EXPECT_FLOAT_EQ(strip.first_left, c.first_left);
  }
  EXPECT_TRUE(tabs_fit(384.0f, 400.0f, 800.0f));
  EXPECT_FALSE(tabs_fit(384.5f, 400.0f, 800.0f));
}

TEST(TabStrip, ThirtyTabsScrollBetweenTheArrowsAndTheListInsideTheRoom) {
  const std::vector<float> widths = tabs(30);
  for (const float scroll : {-50.0f, 0.0f, 1000.0f, 1e9f}) {
    SCOPED_TRACE(scroll);
    const TabStrip strip = tab_strip_layout(400.0f, 800.0f, 640.0f, widths, scroll);
    ASSERT_TRUE(strip.scrolls);
    EXPECT_EQ(strip.back_arrow_left, 408.0f);
    EXPECT_EQ(strip.view_left, 408.0f + tab_arrow_width);
    EXPECT_EQ(strip.view_right, strip.forward_arrow_left);
    EXPECT_FLOAT_EQ(strip.view_right - strip.view_left, scrolling_tabs_view_width(400.0f, 800.0f));
    EXPECT_EQ(strip.list_left + tab_list_button_width, 792.0f);
    EXPECT_FLOAT_EQ(strip.max_scroll, 3000.0f - (strip.view_right - strip.view_left));
    EXPECT_GE(strip.scroll, 0.0f);
    EXPECT_LE(strip.scroll, strip.max_scroll);
    EXPECT_FLOAT_EQ(strip.first_left, strip.view_left - strip.scroll);
  }
  // A room narrower than its controls leaves the tabs an empty view.
  const TabStrip cramped = tab_strip_layout(400.0f, 440.0f, 640.0f, widths, 500.0f);
  EXPECT_EQ(cramped.view_right, cramped.view_left);
  EXPECT_FLOAT_EQ(cramped.max_scroll, 3000.0f);
}

TEST(TabStrip, AShownTabIsScrolledIntoViewByTheLeastMove) {
  const std::vector<float> widths = tabs(30);
  const TabStrip base = tab_strip_layout(400.0f, 800.0f, 640.0f, widths, 1000.0f);
  const float view = base.view_right - base.view_left;  // 308
  struct Case {
    std::size_t tab;
    float scroll;
  };
  for (const Case& c : {
           Case{12, 1000.0f},         // already whole in view
           Case{13, 1400.0f - view},  // cut at the right edge: its right edge at the view's
           Case{9, 900.0f},           // cut at the left edge: its left edge at the view's
           Case{0, 0.0f},
           Case{29, base.max_scroll},
       }) {
    SCOPED_TRACE(c.tab);
    EXPECT_FLOAT_EQ(scroll_showing_tab(base, widths, c.tab), c.scroll);
  }
  // A tab wider than the view shows its left part, its title's start.
  const std::vector<float> wide{100.0f, 900.0f, 100.0f};
  const TabStrip strip = tab_strip_layout(400.0f, 800.0f, 640.0f, wide, 0.0f);
  EXPECT_FLOAT_EQ(scroll_showing_tab(strip, wide, 1), 100.0f);
}

// The arrows step one whole tab at a time from end to end, and stop there.
TEST(TabStrip, ArrowsBringTheNextCutOffTabWhollyIntoView) {
  const std::vector<float> widths{100.0f, 60.0f, 150.0f, 80.0f, 120.0f, 90.0f, 200.0f, 70.0f};
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward);
    TabStrip strip = tab_strip_layout(400.0f, 800.0f, 640.0f, widths, forward ? 0.0f : 1e9f);
    int steps = 0;
    for (;; ++steps) {
      const float next = scroll_to_next_tab(strip, widths, forward);
      if (next == strip.scroll) break;
      ASSERT_EQ(next > strip.scroll, forward);
      strip = tab_strip_layout(400.0f, 800.0f, 640.0f, widths, next);
      ASSERT_LT(steps, 10);
    }
    EXPECT_EQ(strip.scroll, forward ? strip.max_scroll : 0.0f);
    EXPECT_GE(steps, 3);
  }
}

}  // namespace
}  // namespace brelva
