#include "platform/x_errors.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace brelva::platform {
namespace {

using std::chrono::milliseconds;

// A flood of alike errors: the first is logged at once, then one a second
// with the count held back since, each kind on its own clock.
TEST(RepeatLimit, LogsEachKindAtMostOnceAPeriodAndCountsTheRest) {
  RepeatLimit limit(milliseconds(1000));
  const RepeatLimit::Clock::time_point start{};
  const auto at = [&](int ms) { return start + milliseconds(ms); };
  constexpr std::uint64_t bad_window = 1, bad_atom = 2;
  struct Step {
    std::uint64_t kind;
    int ms;
    std::optional<std::uint64_t> expected;
  };
  const std::vector<Step> steps = {
      {bad_window, 0, 0},             // the first of a kind
      {bad_window, 1, std::nullopt},  // held back
      {bad_window, 999, std::nullopt},
      {bad_atom, 999, 0},           // another kind is not held back by the first
      {bad_window, 1000, 2},        // a second on: logged, with the two held back
      {bad_window, 1500, std::nullopt},
      {bad_atom, 1500, std::nullopt},
      {bad_window, 5000, 1},        // after a quiet spell the next still tells of the one held back
      {bad_window, 9000, 0},        // nothing held back since
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.ms);
    EXPECT_EQ(limit.admit(step.kind, at(step.ms)), step.expected) << step.kind;
  }
}

// A line written well after it was admitted (the machine kept the thread
// from the processor) holds its kind back a whole period from its writing.
TEST(RepeatLimit, ThePeriodRunsFromWhenTheLineWasWritten) {
  RepeatLimit limit(milliseconds(1000));
  const auto at = [](int ms) { return RepeatLimit::Clock::time_point{} + milliseconds(ms); };
  EXPECT_EQ(limit.admit(3, at(0)), 0u);
  limit.written(3, at(400));
  EXPECT_EQ(limit.admit(3, at(1100)), std::nullopt);
  EXPECT_EQ(limit.admit(3, at(1400)), 1u);
  limit.written(3, at(1300));  // a clock read before the admission moves nothing back
  EXPECT_EQ(limit.admit(3, at(2399)), std::nullopt);
  EXPECT_EQ(limit.admit(3, at(2400)), 1u);
}

// 5,000 requests from a program that quit, within a few seconds: a handful of lines that together
// account for every error.
TEST(RepeatLimit, AFloodBecomesALineASecond) {
  RepeatLimit limit(milliseconds(1000));
  std::uint64_t lines = 0, accounted = 0;
  for (int i = 0; i < 5000; ++i)
    if (const auto held = limit.admit(7, RepeatLimit::Clock::time_point{} + milliseconds(i))) {
      ++lines;
      accounted += 1 + *held;
    }
  const auto last = limit.admit(7, RepeatLimit::Clock::time_point{} + milliseconds(10000));
  ASSERT_TRUE(last);
  EXPECT_EQ(lines, 5u);
  EXPECT_EQ(accounted + *last, 5000u);
}

}  // namespace
}  // namespace brelva::platform
