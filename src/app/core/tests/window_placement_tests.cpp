#include <gtest/gtest.h>

#include <vector>

#include "app/core/window_placement.hpp"

namespace brelva {
namespace {

using kyr_settings::WindowPlacement;

TEST(WindowPlacement, AWindowOffEveryMonitorComesBackOntoThePrimaryOne) {
  // The primary monitor first, a second one to its left.
  const std::vector<MonitorArea> two = {{0, 0, 1600, 1000}, {-1920, 0, 1920, 1080}};
  const std::vector<MonitorArea> primary_only = {{0, 0, 1600, 1000}};
  struct Case {
    const char* what;
    std::vector<MonitorArea> monitors;
    WindowPlacement stored;
    WindowPlacement expected;
  };
  const Case cases[] = {
      {"on the primary", two, {100, 50, 1280, 820, false}, {100, 50, 1280, 820, false}},
      {"on the second monitor", two, {-1500, 100, 1280, 820, false}, {-1500, 100, 1280, 820, false}},
      {"mostly off, its top edge still reachable", two, {1500, 900, 1280, 820, false}, {1500, 900, 1280, 820, false}},
      {"the second monitor is gone", primary_only, {-1500, 100, 1280, 820, true}, {160, 90, 1280, 820, true}},
      {"only a corner shows", primary_only, {1590, 500, 1280, 820, false}, {160, 90, 1280, 820, false}},
      {"its top edge above every monitor", primary_only, {200, -700, 1280, 820, false}, {160, 90, 1280, 820, false}},
      {"far below", primary_only, {0, 5000, 1280, 820, false}, {160, 90, 1280, 820, false}},
      {"larger than the primary", primary_only, {4000, 0, 2400, 1400, false}, {0, 0, 1600, 1000, false}},
      {"no monitor known", {}, {4000, 4000, 1280, 820, false}, {4000, 4000, 1280, 820, false}},
      // The largest side a record may give: bounded where the window lands.
      {"the largest sides on the primary", primary_only, {40, 30, 65535, 65535, false}, {0, 0, 1600, 1000, false}},
      {"the largest sides over both monitors", two, {-100, 30, 65535, 65535, false}, {-1920, 0, 3520, 1080, false}},
      {"only the width too large", primary_only, {40, 30, 65535, 700, false}, {0, 30, 1600, 700, false}},
      {"the largest width, off every monitor", primary_only, {2000, 30, 65535, 700, true}, {0, 150, 1600, 700, true}},
      {"across both monitors, within them", two, {-1800, 0, 1900, 600, false}, {-1800, 0, 1900, 600, false}},
      {"wider than both", two, {-1800, 5, 4000, 600, false}, {-1920, 5, 3520, 600, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(placed_on_a_monitor(c.stored, c.monitors), c.expected);
  }
}

TEST(WindowPlacement, FullScreenStoresTheFrameItGoesBackTo) {
  const WindowPlacement windowed{100, 50, 1000, 700, false};
  const WindowPlacement maximized{0, 0, 1600, 1000, true};
  const WindowPlacement screen{0, 0, 1600, 1000, false};
  struct Case {
    const char* what;
    ObservedWindow now;
    std::optional<WindowPlacement> previous;
    std::optional<WindowPlacement> expected;
  };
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

TEST(WindowPlacement, FullScreenGoesToTheMonitorHoldingMostOfTheWindow) {
  const std::vector<MonitorArea> two = {{0, 0, 1600, 1000}, {1600, 0, 1920, 1080}};
  EXPECT_EQ(monitor_of({100, 100, 800, 600, false}, two), 0u);
  EXPECT_EQ(monitor_of({1200, 100, 1000, 600, false}, two), 1u);  // 400 on the first, 600 on the second
  EXPECT_EQ(monitor_of({1100, 100, 1000, 600, false}, two), 0u);  // half each: the first
  EXPECT_EQ(monitor_of({5000, 5000, 800, 600, false}, two), std::nullopt);
  EXPECT_EQ(monitor_of({100, 100, 800, 600, false}, {}), std::nullopt);
}

}  // namespace
}  // namespace brelva
