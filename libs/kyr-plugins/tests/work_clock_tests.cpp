#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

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

// Sleeps in a PluginWait until flag holds `value`.
void await(const std::atomic<int>& flag, int value) {
  const PluginWait waiting;
  while (flag.load() < value) std::this_thread::sleep_for(milliseconds(1));
}

// The driver's threads work for whoever has the device turn: what they do in
// a turn is charged to its holder, to no thread beside it, and what they do
// outside any turn to no one. A stand-in driver thread, found as the device's
// opening finds the driver's, does the work.
TEST(PluginDeviceTurn, ChargesTheDriversWorkToTheHolderAlone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<int> asked{0};
        std::atomic<int> done{0};
        const auto before = process_threads();
        std::jthread driver([&] {
          for (int round = 1; round <= 2; ++round) {
            await(asked, round);
            spend(milliseconds(300));
            done = round;
          }
        });
        const auto driver_threads = started_threads(before, process_threads());
        PluginWorkClock beside;
        std::chrono::nanoseconds in_turn{0};
        std::chrono::nanoseconds after_turn{0};
        std::thread holder([&] {
          std::optional<PluginDeviceTurn> turn = PluginDeviceTurn::take(driver_threads, [] { return false; });
          PluginWorkClock clock;
          asked = 1;
          await(done, 1);
          in_turn = clock.elapsed();
          turn.reset();
          asked = 2;
          await(done, 2);
          after_turn = clock.elapsed();
        });
        holder.join();
        const auto beside_charge = beside.elapsed();
        // 3: the turn's work was not charged to its holder; 4: work outside
        // any turn was; 5: the turn's work was charged to a thread beside it.
        int code = 0;
        if (driver_threads.size() != 1 || in_turn < milliseconds(250)) code = 3;
        if (after_turn - in_turn > milliseconds(50)) code = 4;
        if (beside_charge > milliseconds(50)) code = 5;
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kyr_plugins
