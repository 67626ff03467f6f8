#include "kyr_core/parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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

// How many chunks of `chunk` rows cover `rows`.
std::uint32_t chunk_count(std::uint32_t rows, std::uint32_t chunk) { return rows / chunk + (rows % chunk != 0); }

// Chunk `c` of a loop over `rows` in chunks of `chunk` rows; once `cancel`
// is set, the loop is marked skipped instead.
void run_chunk(RowRange body, std::uint32_t rows, std::uint32_t chunk, std::uint32_t c,
               const std::atomic<bool>* cancel, std::atomic<bool>& skipped) {
  if (cancel && cancel->load(std::memory_order_relaxed)) {
    skipped.store(true, std::memory_order_relaxed);
    return;
  }
  const std::uint32_t begin = c * chunk;
  const BodyScope running;
  body(begin, begin + std::min(chunk, rows - begin));
}

// The niceness lowered jobs and their loops' threads run at, or `not_set`.
constexpr int not_set = std::numeric_limits<int>::min();
std::atomic<int> background_niceness{not_set};
// Whether this thread was brought to it: a thread is lowered once.
thread_local bool lowered = false;

int current_niceness() {
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return errno == 0 ? now : 0;
}

// One loop's chunks, taken in turn by whoever runs them.
struct Loop {
  std::uint32_t rows = 0, chunk = 0, chunks = 0;
  RowRange body;
  const std::atomic<bool>* cancel = nullptr;
  std::atomic<std::uint32_t> next{0};
  std::atomic<bool> skipped{false};
  std::mutex mutex;
  std::condition_variable all_done;
  std::uint32_t done = 0;
  std::exception_ptr failure;

  Loop(std::uint32_t rows, std::uint32_t chunk, RowRange body, const std::atomic<bool>* cancel)
      : rows(rows), chunk(chunk), chunks(chunk_count(rows, chunk)), body(body), cancel(cancel) {}

  // Runs the next chunk, if any is left; false once none is.
  bool run_next() {
    const std::uint32_t c = next.fetch_add(1, std::memory_order_relaxed);
    if (c >= chunks) return false;
    try {
      run_chunk(body, rows, chunk, c, cancel, skipped);
    } catch (...) {
      const std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
    }
    const std::lock_guard lock(mutex);
    if (++done == chunks) all_done.notify_all();
    return true;
  }
};

// The threads of loops started by lowered jobs, at the jobs' niceness. The
// shared pool's threads keep the program's own priority: a loop the
// interface thread waits on is never left to a thread that other programs'
// work starves. Made at the first such loop; lives as long as the process.
class LoweredPool {
 public:
  static LoweredPool& get() {
    static auto* pool = new LoweredPool;
    return *pool;
  }

  // The caller runs chunks too, so a loop started on one of these threads
  // (a nested loop) always goes on even while every other thread is busy.
  // A thread may still hold the loop after its last chunk is done, only to
  // find none left: it keeps the loop alive for that.
  void run(const std::shared_ptr<Loop>& loop) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(loop);
    }
    wake_.notify_all();
    while (loop->run_next()) {
    }
    {
      const std::lock_guard lock(mutex_);
      std::erase(queue_, loop);
    }
    std::unique_lock lock(loop->mutex);
    loop->all_done.wait(lock, [&] { return loop->done == loop->chunks; });
  }

 private:
  LoweredPool() {
    // The caller is one of the hands.
    const unsigned threads = std::max(1u, pool_concurrency()) - 1;
    try {
      for (unsigned i = 0; i < threads; ++i) std::thread([this] { work(); }).detach();
    } catch (const std::system_error&) {
      // Fewer hands: the callers run the chunks no thread takes.
    }
  }

  void work() {
    lower_this_thread_priority();
    for (;;) {
      std::shared_ptr<Loop> loop;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        loop = queue_.front();
        // Loops wait in turn; one whose chunks are all taken leaves the queue.
        if (loop->next.load(std::memory_order_relaxed) >= loop->chunks) {
          queue_.pop_front();
          continue;
        }
      }
      loop->run_next();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Loop>> queue_;
};

}  // namespace

void set_background_niceness(int steps) {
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

namespace {

// The pool's threads end with the last thread that used the pool, and the
// loops run from short-lived job threads (an effect preview's render, say):
// each job then waited for new threads, whose per-thread scratch memory came
// fresh again. An arena kept for the whole process keeps the threads.
void keep_pool_threads() {
  static const bool kept = [] {
    static auto* arena = new tbb::task_arena();
    arena->initialize();
    return true;
  }();
  (void)kept;
}

}  // namespace

void start_shared_pool() {
  keep_pool_threads();
  // A loop with a chunk for every thread asks for all of them: they are made
  // now, by this thread, and take its priority.
  const unsigned threads = pool_concurrency();
  tbb::parallel_for(0u, threads, [](unsigned) {});
}

bool parallel_rows(std::uint32_t rows, std::uint32_t chunk, RowRange body, const std::atomic<bool>* cancel) {
  if (rows == 0) return !(cancel && cancel->load(std::memory_order_relaxed));
  chunk = std::max<std::uint32_t>(chunk, 1);
  const LoopScope scope;
  if (lowered) {
    const auto loop = std::make_shared<Loop>(rows, chunk, body, cancel);
    LoweredPool::get().run(loop);
    if (loop->failure) std::rethrow_exception(loop->failure);
    return !loop->skipped.load(std::memory_order_relaxed);
  }
  keep_pool_threads();
  std::atomic<bool> skipped{false};
  // One task per chunk: the chunk size is the caller's unit of work and of cancellation.
  tbb::parallel_for(
      tbb::blocked_range<std::uint32_t>(0, chunk_count(rows, chunk), 1),
      [&](const tbb::blocked_range<std::uint32_t>& range) {
        for (std::uint32_t c = range.begin(); c != range.end(); ++c) run_chunk(body, rows, chunk, c, cancel, skipped);
      },
      tbb::simple_partitioner{});
  return !skipped.load(std::memory_order_relaxed);
}

unsigned pool_concurrency() { return static_cast<unsigned>(tbb::info::default_concurrency()); }

}  // namespace kyr_core
