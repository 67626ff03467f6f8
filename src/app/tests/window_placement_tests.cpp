/*
 * Checks where a stored window placement ends up for a given set of monitors. Each case runs
 * placed_on_a_monitor on one stored rectangle and compares the whole result, including the
 * trailing flag, which comes back as it was stored.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/window_placement.hpp"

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
  // A reachable window keeps its place: at 1500, 900 a piece of 100 by 100 still shows. A lost one
  // is centred on the primary monitor, (1600 - 1280) / 2 = 160 and (1000 - 820) / 2 = 90, and one
  // that is too large is first cut to 1600 by 1000. With no monitors the placement stays
  // untouched.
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(placed_on_a_monitor(c.stored, c.monitors), c.expected);
  }
}

}  // namespace
}  // namespace brelva
