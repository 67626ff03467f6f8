#include "pages_ahead.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>

#include "kyr_core/parallel.hpp"
#include "kyr_io/progress.hpp"

namespace kyr_io {

namespace {

// Large buffers come from mmap (see kyr_core::allocate_zeroed_pixels) and
// start on a page; smaller ones are not worth a thread.
constexpr std::size_t smallest = std::size_t{16} << 20;
// One huge page. A step holds the process's address-space lock throughout,
// and the step of a lowered reading behind busy programs can last seconds
// (the kernel may compact memory for the huge page): the stop, the freeing of
// the picture and every other thread's mapping of memory wait for it.
constexpr std::size_t step = std::size_t{2} << 20;

}  // namespace

struct PagesAhead::State {
  std::atomic<bool> stop{false};
  std::thread thread;
};

PagesAhead::PagesAhead(void* memory, std::size_t bytes, const Progress* progress) {
#ifdef MADV_POPULATE_WRITE
  // On a single core the second thread would only take turns with the decoder.
  if (memory == nullptr || bytes < smallest || reinterpret_cast<std::uintptr_t>(memory) % 4096 != 0 ||
      kyr_core::pool_concurrency() < 2 || (progress && progress->stopped())) {
    return;
  }
  auto state = std::make_unique<State>();
  try {
    state->thread = std::thread([stop = &state->stop, progress, base = static_cast<std::uint8_t*>(memory), bytes] {
      // A stopped reading's decoder sees the stop only at its next read or
      // batch, and then waits for its second thread: meanwhile these pages
      // would be backed for nothing, each step a wait more for the stop.
      const auto stopped = [&] {
        return stop->load(std::memory_order_relaxed) || (progress && progress->stopped());
      };
      for (std::size_t at = 0; at < bytes && !stopped(); at += step) {
        // Advisory: where the kernel cannot, the decoder faults the pages in itself.
        if (::madvise(base + at, std::min(step, bytes - at), MADV_POPULATE_WRITE) != 0) return;
      }
    });
  } catch (const std::system_error&) {
    return;
  }
  state_ = std::move(state);
#else
  (void)memory;
  (void)bytes;
  (void)progress;
#endif
}

PagesAhead::~PagesAhead() {
  if (!state_) return;
  state_->stop.store(true, std::memory_order_relaxed);
  state_->thread.join();
}

}  // namespace kyr_io
