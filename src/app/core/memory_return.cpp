#include "app/core/memory_return.hpp"

#include <fmt/format.h>
#include <malloc.h>

#include <atomic>
#include <system_error>

#include "app/core/jobs.hpp"
#include "kyr_core/log.hpp"

namespace brelva {

namespace {

// Constant-initialised and trivially destructible: a trim may still end
// while the program's other globals are being destroyed.
constinit std::atomic<bool> asked{false};
constinit std::atomic<bool> trimming{false};
// The last trim's start, in steady-clock ticks; the clock's zero before any.
constinit std::atomic<std::chrono::steady_clock::rep> last_start{0};

// Whoever sets `trimming` trims, and clears it when done.
void trim_and_release() {
  const auto start = std::chrono::steady_clock::now();
  malloc_trim(0);
  trimming.store(false, std::memory_order_release);
  // A trim holds each arena's lock while it walks it: long runs follow how long.
  kyr_core::log_debug("brelva::app", fmt::format("free memory returned in {:.1f} ms",
                                                 std::chrono::duration<double, std::milli>(
                                                     std::chrono::steady_clock::now() - start)
                                                     .count()));
}

}  // namespace

void limit_malloc_arenas() { mallopt(M_ARENA_MAX, malloc_arena_limit); }

void ask_to_return_free_memory() { asked.store(true, std::memory_order_relaxed); }

bool return_free_memory_when_asked(std::chrono::steady_clock::time_point now) {
  const auto last = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_start.load()));
  if (last.time_since_epoch().count() == 0) {
    // The period counts from the first frame.
    last_start.store(now.time_since_epoch().count());
    if (!asked.load(std::memory_order_relaxed)) return false;
  } else if (now - last < (asked.load(std::memory_order_relaxed) ? trim_spacing : trim_period)) {
    return false;
  }
  if (trimming.exchange(true, std::memory_order_acquire)) return false;
  asked.store(false, std::memory_order_relaxed);
  last_start.store(now.time_since_epoch().count());
  try {
    start_worker([] { trim_and_release(); });
  } catch (const std::system_error&) {
    // No thread for it now: a later frame tries again.
    asked.store(true, std::memory_order_relaxed);
    trimming.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

void return_free_memory_here() {
  if (trimming.exchange(true, std::memory_order_acquire)) {
    ask_to_return_free_memory();
    return;
  }
  last_start.store(std::chrono::steady_clock::now().time_since_epoch().count());
  trim_and_release();
}

}  // namespace brelva
