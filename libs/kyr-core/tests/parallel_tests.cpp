#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "kyr_core/parallel.hpp"

namespace kyr_core {
namespace {

TEST(ParallelRows, CoversEveryRowOnceInChunks) {
  for (std::uint32_t rows : {0u, 1u, 7u, 8u, 9u, 1000u}) {
    std::vector<std::atomic<int>> seen(rows);
    std::atomic<bool> bad_chunk{false};
    EXPECT_TRUE(parallel_rows(rows, 8, [&](std::uint32_t begin, std::uint32_t end) {
      if (begin % 8 != 0 || end - begin > 8 || (end - begin < 8 && end != rows)) bad_chunk = true;
      for (std::uint32_t r = begin; r < end; ++r) seen[r]++;
    }));
    EXPECT_FALSE(bad_chunk);
    for (auto& s : seen) ASSERT_EQ(s.load(), 1);
  }
}

TEST(ParallelRows, CancelSkipsChunksNotYetStarted) {
  std::atomic<bool> cancel{true};
  int calls = 0;
  EXPECT_FALSE(parallel_rows(100, 1, [&](std::uint32_t, std::uint32_t) { ++calls; }, &cancel));
  EXPECT_EQ(calls, 0);

  // Cancelled from inside the loop: the rest is skipped and the caller learns it.
  cancel = false;
  std::atomic<int> done{0};
  EXPECT_FALSE(parallel_rows(100000, 1, [&](std::uint32_t, std::uint32_t) {
    if (++done == 10) cancel = true;
  }, &cancel));
  EXPECT_LT(done.load(), 100000);
}

int niceness_of_this_thread() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// The pool's threads run below the threads that start loops, and a
// background job that lowers itself makes pool threads no lower still. The
// setting lasts for the process: tests after this one meet a lowered pool.
TEST(ParallelRows, PoolThreadsRunBelowTheThreadsThatStartLoops) {
  const int base = niceness_of_this_thread();
  if (base > 19 - 5) GTEST_SKIP() << "this process already runs at the lowest priority";
  set_pool_niceness(5);
  // Each thread that ran a chunk, and its niceness as it ran it.
  const auto loop = [] {
    std::mutex guard;
    std::map<pid_t, int> seen;
    parallel_rows(64, 1, [&](std::uint32_t, std::uint32_t) {
      // Long enough that the pool's threads take chunks too.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const std::lock_guard lock(guard);
      seen[gettid()] = niceness_of_this_thread();
    });
    return seen;
  };
  const std::map<pid_t, int> seen = loop();
  if (pool_concurrency() > 1) {
    EXPECT_GT(seen.size(), 1u) << "no pool thread took a chunk";
  }
  for (const auto& [thread, niceness] : seen) EXPECT_EQ(niceness, thread == gettid() ? base : base + 5);
  EXPECT_EQ(niceness_of_this_thread(), base);

  // A background job lowers itself once; the pool's threads it meets stay at the same level.
  std::map<pid_t, int> from_job;
  pid_t job = 0;
  int job_niceness = 0;
  std::thread([&] {
    lower_this_thread_priority();
    lower_this_thread_priority();
    job = gettid();
    job_niceness = niceness_of_this_thread();
    from_job = loop();
  }).join();
  EXPECT_EQ(job_niceness, base + 5);
  for (const auto& [thread, niceness] : from_job) EXPECT_EQ(niceness, base + 5) << (thread == job ? "the job" : "a pool thread");
}

}  // namespace
}  // namespace kyr_core
