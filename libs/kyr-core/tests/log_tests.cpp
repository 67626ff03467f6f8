/*
 * Checks that an installed observer receives a message that passes the level filter, with its
 * level, target and text, and receives nothing once it is removed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kyr_core/log.hpp"

namespace kyr_core {
namespace {

TEST(Log, ObserverSeesMessagesThatPassTheFilter) {
  std::vector<std::string> seen;
  set_log_observer([&](LogLevel level, std::string_view target, std::string_view message) {
    seen.push_back(std::to_string(static_cast<int>(level)) + " " + std::string(target) + ": " + std::string(message));
  });
  log_warn("kyr_core::test", "spill failed");
  log_trace("kyr_core::test", "below the default level");
  // The observer holds a reference to the local seen, so it must be removed before this test
  // returns.
  set_log_observer({});
  log_error("kyr_core::test", "not observed");
  EXPECT_EQ(seen, std::vector<std::string>{"3 kyr_core::test: spill failed"});
}

}  // namespace
}  // namespace kyr_core
