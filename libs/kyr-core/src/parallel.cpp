#include "kyr_core/parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace kyr_core {

// Kept by surface.cpp: when pixels a loop may still read can be let go.
namespace detail {
void parallel_loop_started();
void parallel_loop_ended();
void loop_body_started();
void loop_body_ended();
}  // namespace detail

namespace {

struct LoopScope {
  LoopScope() { detail::parallel_loop_started(); }
  ~LoopScope() { detail::parallel_loop_ended(); }
};

struct BodyScope {
  BodyScope() { detail::loop_body_started(); }
  ~BodyScope() { detail::loop_body_ended(); }
};

// The niceness the pool's threads and lowered jobs run at, or `not_set`.
constexpr int not_set = std::numeric_limits<int>::min();
std::atomic<int> background_niceness{not_set};
// Whether this thread was brought to it: a thread is lowered once.
thread_local bool lowered = false;
// Loops this thread started and is inside: it runs their chunks at its own priority.
thread_local int loops_started = 0;

int current_niceness() {
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return errno == 0 ? now : 0;
}

struct StartedScope {
  StartedScope() { ++loops_started; }
  ~StartedScope() { --loops_started; }
};

}  // namespace

void set_pool_niceness(int steps) {
  background_niceness.store(steps > 0 ? std::min(current_niceness() + steps, 19) : not_set, std::memory_order_relaxed);
}

void lower_this_thread_priority() {
  if (lowered) return;
  const int wanted = background_niceness.load(std::memory_order_relaxed);
  if (wanted == not_set) return;
  lowered = true;
  // A thread made by a lowered one starts lowered already; raising one back
  // needs a privilege this program does not have.
  if (current_niceness() < wanted) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), wanted);
}

bool parallel_rows(std::uint32_t rows, std::uint32_t chunk, RowRange body, const std::atomic<bool>* cancel) {
  if (rows == 0) return !(cancel && cancel->load(std::memory_order_relaxed));
  chunk = std::max<std::uint32_t>(chunk, 1);
  const std::uint32_t chunks = rows / chunk + (rows % chunk != 0);
  std::atomic<bool> skipped{false};
  const LoopScope loop;
  const StartedScope started;
  // One task per chunk: the chunk size is the caller's unit of work and of cancellation.
  tbb::parallel_for(
      tbb::blocked_range<std::uint32_t>(0, chunks, 1),
      [&](const tbb::blocked_range<std::uint32_t>& range) {
        for (std::uint32_t c = range.begin(); c != range.end(); ++c) {
          if (cancel && cancel->load(std::memory_order_relaxed)) {
            skipped.store(true, std::memory_order_relaxed);
            return;
          }
          // Only a pool thread runs chunks of a loop it did not start.
          if (loops_started == 0) lower_this_thread_priority();
          const std::uint32_t begin = c * chunk;
          const BodyScope running;
          body(begin, begin + std::min(chunk, rows - begin));
        }
      },
      tbb::simple_partitioner{});
  return !skipped.load(std::memory_order_relaxed);
}

unsigned pool_concurrency() { return static_cast<unsigned>(tbb::info::default_concurrency()); }

}  // namespace kyr_core
