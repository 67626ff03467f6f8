/*
 * Checks the geometry that decides where a window opens, what is stored about it and which monitor
 * it belongs to. The first test feeds stored frames and monitor layouts to the placement function,
 * which keeps a frame that is wholly covered by monitors and otherwise shrinks, moves or centres
 * it. The second covers the choice of frame to store when the window is maximized, minimized or
 * full screen. The third checks the overlap measure that the placement also uses to pick its
 * monitor.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/core/window_placement.hpp"

namespace brelva {
namespace {

using kyr_settings::WindowPlacement;

// A frame that fails the coverage check goes to the monitor holding most of it and moves only as
// far as needed. At 1500, 950 with 1280 x 820 on a 1600 x 1000 monitor, it ends at 1600 - 1280 =
// 320 and 1000 - 820 = 180. A frame touching no monitor is centred on the first one instead, at
// (1600 - 1280) / 2 = 160 and (1000 - 820) / 2 = 90.
TEST(WindowPlacement, ARestoredWindowLiesWhollyOnAMonitor) {
  // The primary monitor first, a second one to its left; a third beside it on the right, lower.
  const std::vector<MonitorArea> two = {{0, 0, 1600, 1000}, {-1920, 0, 1920, 1080}};
  const std::vector<MonitorArea> primary_only = {{0, 0, 1600, 1000}};
  // Two monitors with the same area must not count twice towards covering a frame.
  const std::vector<MonitorArea> mirrored = {{0, 0, 1600, 1000}, {0, 0, 1600, 1000}};
  // The second monitor is 200 taller, so a frame across both can hang below the first and still be
  // on the second.
  const std::vector<MonitorArea> uneven = {{0, 0, 1600, 1000}, {1600, 0, 1920, 1200}};
  // Smaller than the least size below on both sides, so the least size wins and the window
  // overhangs from the monitor's top left.
  const std::vector<MonitorArea> small = {{0, 0, 640, 480}};
  constexpr WindowSize least{760, 520};
  // Left, top, right, bottom. The whole outer frame has to fit: 1280 x 820 becomes 1284 x 852,
  // which starts at 316, 148 in the bottom right corner, so the frame itself is at 318, 178.
  constexpr FrameMargins title_bar{2, 30, 2, 2};
  struct Case {
    const char* what;
    std::vector<MonitorArea> monitors;
    WindowPlacement stored;
    // Compared whole, so the maximized flag must come through every move unchanged.
    WindowPlacement expected;
    // Left at zero, it raises nothing, so these cases show the stored size limited by the monitor
    // alone.
    WindowSize least = {};
    FrameMargins margins = {};
  };
  // In the "mostly off" case the frame covers 280 x 100 of the primary and 1000 x 180 of the
  // second monitor, so it stays on the second: x is held to 0 - 1280 = -1280 and y to 1080 - 820 =
  // 260.
  const Case cases[] = {
      {"on the primary", two, {100, 50, 1280, 820, false}, {100, 50, 1280, 820, false}},
      {"on the second monitor", two, {-1500, 100, 1280, 820, false}, {-1500, 100, 1280, 820, false}},
      {"across both monitors, within them", two, {-1800, 0, 1900, 600, false}, {-1800, 0, 1900, 600, false}},
      {"quit at the bottom right corner, 100 x 50 showing",
       primary_only,
       {1500, 950, 1280, 820, false},
       {320, 180, 1280, 820, false}},
      {"mostly off, on the monitor holding most of it", two, {-1000, 900, 1280, 820, false}, {-1280, 260, 1280, 820, false}},
      {"only a corner shows", primary_only, {1590, 500, 1280, 820, false}, {320, 180, 1280, 820, false}},
      {"its top edge above the monitor", primary_only, {200, -700, 1280, 820, false}, {200, 0, 1280, 820, false}},
      {"its left edge past the monitor's", primary_only, {-30, 40, 1280, 820, true}, {0, 40, 1280, 820, true}},
      {"on two mirrored monitors, mostly off", mirrored, {1500, 950, 1280, 820, false}, {320, 180, 1280, 820, false}},
      {"across two monitors, partly below the lower one",
       uneven,
       {1000, 900, 1200, 150, false},
       {1600, 900, 1200, 150, false}},
      {"the second monitor is gone", primary_only, {-1500, 100, 1280, 820, true}, {160, 90, 1280, 820, true}},
      {"far below", primary_only, {0, 5000, 1280, 820, false}, {160, 90, 1280, 820, false}},
      {"larger than the primary, off it", primary_only, {4000, 0, 2400, 1400, false}, {0, 0, 1600, 1000, false}},
      {"no monitor known", {}, {4000, 4000, 1280, 820, false}, {4000, 4000, 1280, 820, false}},
      // The largest side a record may give: bounded by the monitor it lands on.
      {"the largest sides on the primary", primary_only, {40, 30, 65535, 65535, false}, {0, 0, 1600, 1000, false}},
      {"the largest sides over both monitors", two, {-100, 30, 65535, 65535, false}, {0, 0, 1600, 1000, false}},
      {"only the width too large", primary_only, {40, 30, 65535, 700, false}, {0, 30, 1600, 700, false}},
      {"the largest width, off every monitor", primary_only, {2000, 30, 65535, 700, true}, {0, 150, 1600, 700, true}},
      {"wider than both", two, {-1800, 5, 4000, 600, false}, {-1920, 5, 1920, 600, false}},
      // Smaller than the window asks for: raised to it, where it is when it then fits.
      {"1280 x 100", primary_only, {0, 0, 1280, 100, false}, {0, 0, 1280, 520, false}, least},
      {"1 x 1 at the bottom right", primary_only, {1599, 999, 1, 1, false}, {840, 480, 760, 520, false}, least},
      {"no monitor known, too small", {}, {10, 10, 1, 1, false}, {10, 10, 760, 520, false}, least},
      {"least larger than the monitor", small, {100, 100, 700, 400, false}, {0, 0, 760, 520, false}, least},
      // A title bar above the frame stays on the monitor too.
      {"title bar above the monitor", primary_only, {100, 0, 1280, 820, false}, {100, 30, 1280, 820, false}, {}, title_bar},
      {"title bar below a fitted frame",
       primary_only,
       {1500, 950, 1280, 820, false},
       {318, 178, 1280, 820, false},
       {},
       title_bar},
      {"largest sides with a title bar", primary_only, {0, 0, 65535, 65535, false}, {2, 30, 1596, 968, false}, {}, title_bar},
      {"least larger than the monitor, title bar", small, {300, 300, 1, 1, false}, {2, 30, 760, 520, false}, least, title_bar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(placed_on_a_monitor(c.stored, c.monitors, c.least, c.margins), c.expected);
  }
}

// The stored rectangle should be the one the window returns to when neither full screen nor
// maximized, with the maximized flag kept beside it.
TEST(WindowPlacement, FullScreenStoresTheFrameItGoesBackTo) {
  const WindowPlacement windowed{100, 50, 1000, 700, false};
  const WindowPlacement maximized{0, 0, 1600, 1000, true};
  // Same rectangle as the maximized frame but without the flag, so a full screen frame stored by
  // mistake would show up as a wrong result.
  const WindowPlacement screen{0, 0, 1600, 1000, false};
  struct Case {
    const char* what;
    ObservedWindow now;
    // What was remembered last; it supplies the rectangle when the current frame is maximized.
    std::optional<WindowPlacement> previous;
    // Empty means there is nothing to store from this observation, even when a previous placement
    // exists.
    std::optional<WindowPlacement> expected;
  };
  // From full screen over a maximized window, two steps back are needed: the frame before full
  // screen gives the flag, and the previous placement gives 100, 50, 1000 x 700. With no previous
  // placement, the maximized rectangle itself is kept.
  const Case cases[] = {
      {"windowed", {windowed, false, false, std::nullopt}, std::nullopt, windowed},
      {"full screen: the frame before, not the screen", {screen, false, true, windowed}, std::nullopt, windowed},
      {"full screen from maximized: the frame under the maximized one",
       {screen, false, true, maximized},
       windowed,
       WindowPlacement{100, 50, 1000, 700, true}},
      {"full screen, the frame before unknown", {screen, false, true, std::nullopt}, windowed, std::nullopt},
      {"maximized", {maximized, false, false, std::nullopt}, windowed, WindowPlacement{100, 50, 1000, 700, true}},
      {"maximized, nothing known before", {maximized, false, false, std::nullopt}, std::nullopt, maximized},
      {"minimized", {windowed, true, false, std::nullopt}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(placement_to_remember(c.now, c.previous), c.expected);
  }
}

// The result is an index into the list, chosen by overlapping area; a later monitor replaces an
// earlier one only when its share is strictly larger.
TEST(WindowPlacement, FullScreenGoesToTheMonitorHoldingMostOfTheWindow) {
  const std::vector<MonitorArea> two = {{0, 0, 1600, 1000}, {1600, 0, 1920, 1080}};
  EXPECT_EQ(monitor_of({100, 100, 800, 600, false}, two), 0u);
  EXPECT_EQ(monitor_of({1200, 100, 1000, 600, false}, two), 1u);  // 400 on the first, 600 on the second
  EXPECT_EQ(monitor_of({1100, 100, 1000, 600, false}, two), 0u);  // half each: the first
  // No overlap gives no index rather than a default; the placement code relies on this to tell a
  // lost window from one partly showing.
  EXPECT_EQ(monitor_of({5000, 5000, 800, 600, false}, two), std::nullopt);
  EXPECT_EQ(monitor_of({100, 100, 800, 600, false}, {}), std::nullopt);
}

}  // namespace
}  // namespace brelva
