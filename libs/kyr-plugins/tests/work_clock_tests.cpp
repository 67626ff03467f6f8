#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "work_clock.hpp"

namespace kyr_plugins {
namespace {

using std::chrono::milliseconds;

// Uses `amount` of this thread's processor time, however long that takes.
void spend(milliseconds amount) {
  const auto now = [] { return thread_processor_time(gettid()).value_or(std::chrono::nanoseconds{0}); };
  const auto until = now() + amount;
  volatile unsigned sink = 0;
  while (now() < until)
    for (int i = 0; i < 10000; ++i) sink = sink + i;
}

// A thread waiting for plugin work wakes every few milliseconds; on a busy
// machine those wake-ups add up with the wall clock. They are not counted,
// neither while the wait lasts nor after it, and the thread's own work on
// either side is. In a process of its own, where no other plugin work runs.
TEST(PluginWorkClock, CountsAThreadsWorkButNotItsWaits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        PluginWorkClock clock;
        spend(milliseconds(100));
        const auto before_wait = clock.elapsed();
        auto in_wait = before_wait;
        {
          const PluginWait waiting;
          spend(milliseconds(300));
          in_wait = clock.elapsed();
        }
        const auto after_wait = clock.elapsed();
        spend(milliseconds(100));
        const auto done = clock.elapsed();
        // 3: the work before the wait was lost; 4: the wait counted; 5: the work after it was lost.
        int code = 0;
        if (before_wait < milliseconds(100)) code = 3;
        if (in_wait - before_wait > milliseconds(50) || after_wait - before_wait > milliseconds(50)) code = 4;
        if (done - after_wait < milliseconds(100)) code = 5;
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kyr_plugins
