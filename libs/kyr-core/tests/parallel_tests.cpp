#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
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

// Each thread that ran a chunk of a loop started here, and its niceness as
// it ran it. Where the pool has helpers, no chunk ends (for up to ten
// seconds) before a second thread has taken one: on a loaded machine the
// first thread could otherwise run every chunk before another is scheduled.
std::map<pid_t, int> threads_of_a_loop() {
  const bool helped = pool_concurrency() > 1;
  std::mutex guard;
  std::condition_variable joined;
  std::map<pid_t, int> seen;
  parallel_rows(64, 1, [&](std::uint32_t, std::uint32_t) {
    // Long enough that the pool's other threads take chunks too.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::unique_lock lock(guard);
    seen[gettid()] = niceness_of_this_thread();
    joined.notify_all();
    if (helped) joined.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() > 1; });
  });
  return seen;
}

// A loop started by a lowered background job runs on threads at the job's
// niceness; any other loop runs at the program's own priority, its starter's
// and the shared pool's. The setting lasts for the process.
TEST(ParallelRows, LoweredJobsLoopsRunLowAndEveryOtherLoopAtTheProgramsPriority) {
  const int base = niceness_of_this_thread();
  if (base > 19 - 5) GTEST_SKIP() << "this process already runs at the lowest priority";
  set_background_niceness(5);
  for (const bool from_job : {false, true}) {
    std::map<pid_t, int> seen;
    int starter = 0;
    std::thread([&] {
      if (from_job) {
        lower_this_thread_priority();
        lower_this_thread_priority();
      }
      starter = niceness_of_this_thread();
      seen = threads_of_a_loop();
    }).join();
    const int wanted = from_job ? base + 5 : base;
    EXPECT_EQ(starter, wanted);
    if (pool_concurrency() > 1) {
      EXPECT_GT(seen.size(), 1u) << "no other thread took a chunk";
    }
    for (const auto& [thread, niceness] : seen) EXPECT_EQ(niceness, wanted) << (from_job ? "job" : "not lowered");
  }
  EXPECT_EQ(niceness_of_this_thread(), base);

  // A lowered job's loops do what every loop does: cover every row once,
  // skip what a cancel leaves, run loops nested in their chunks, and hand
  // the first failure of a chunk to the caller.
  std::thread([] {
    lower_this_thread_priority();
    std::vector<std::atomic<int>> seen(1000);
    EXPECT_TRUE(parallel_rows(1000, 8, [&](std::uint32_t begin, std::uint32_t end) {
      parallel_rows(end - begin, 3, [&](std::uint32_t b, std::uint32_t e) {
        for (std::uint32_t r = begin + b; r < begin + e; ++r) seen[r]++;
      });
    }));
    for (auto& s : seen) ASSERT_EQ(s.load(), 1);
    std::atomic<bool> cancel{false};
    std::atomic<int> done{0};
    EXPECT_FALSE(parallel_rows(100000, 1, [&](std::uint32_t, std::uint32_t) {
      if (++done == 10) cancel = true;
    }, &cancel));
    EXPECT_LT(done.load(), 100000);
    EXPECT_THROW(parallel_rows(64, 1, [](std::uint32_t begin, std::uint32_t) {
      if (begin == 17) throw std::runtime_error("chunk 17");
    }), std::runtime_error);
  }).join();
}

// The pool's threads that took chunks of a loop started on a thread of its
// own at the niceness given, each with its priority.
std::map<pid_t, int> helpers_of_one_job(int job_niceness) {
  std::map<pid_t, int> helpers;
  std::thread([&] {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), job_niceness);
    helpers = threads_of_a_loop();
    helpers.erase(gettid());
  }).join();
  return helpers;
}

// Loops started from short-lived job threads (a preview's render) find the
// pool's threads of the job before still there, not new ones made for them.
TEST(ParallelRows, ThePoolsThreadsOutliveTheJobThreadsThatUsedThem) {
  if (pool_concurrency() < 2) GTEST_SKIP() << "a pool of one thread has no helpers";
  const int base = niceness_of_this_thread();
  const std::map<pid_t, int> first = helpers_of_one_job(base);
  const std::map<pid_t, int> second = helpers_of_one_job(base);
  ASSERT_FALSE(first.empty() || second.empty()) << "no other thread took a chunk";
  bool same = false;
  for (const auto& [helper, niceness] : second) same = same || first.contains(helper);
  EXPECT_TRUE(same) << "the second job's loop ran on new threads";
}

// Made at start by the program's own thread, the pool's threads keep its
// priority even when the first loop comes from a thread that runs lower.
TEST(ParallelRows, ThePoolStartedAtTheProgramsPriorityStaysThere) {
  const int base = niceness_of_this_thread();
  if (base > 19 - 3) GTEST_SKIP() << "this process already runs at the lowest priority";
  if (pool_concurrency() < 2) GTEST_SKIP() << "a pool of one thread has no helpers";
  start_shared_pool();
  const std::map<pid_t, int> helpers = helpers_of_one_job(base + 3);
  ASSERT_FALSE(helpers.empty()) << "no other thread took a chunk";
  for (const auto& [thread, niceness] : helpers) EXPECT_EQ(niceness, base);
}

}  // namespace
}  // namespace kyr_core
