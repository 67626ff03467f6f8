// The thread that backs a decode target's pages ahead of its decoder, and a
// reading stopped while it runs.

#include "pages_ahead.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "kyr_core/parallel.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "kyr_io/progress.hpp"

namespace kyr_io {
namespace {

// A decode target as the readers allocate it: mapped, its pages not yet backed.
struct Target {
  explicit Target(std::size_t size) : bytes(size), memory(kyr_core::allocate_zeroed_pixels(size)) {}
  ~Target() { kyr_core::free_pixels(memory, bytes); }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  std::size_t resident() const {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((bytes + page - 1) / page);
    if (mincore(memory, bytes, pages.data()) != 0) return 0;
    return static_cast<std::size_t>(std::ranges::count_if(pages, [](unsigned char p) { return (p & 1) != 0; })) *
           page;
  }

  std::size_t bytes;
  void* memory;
};

constexpr std::size_t mib = std::size_t{1} << 20;

TEST(PagesAhead, ReadingStoppedBeforeTheDecodeBacksNoPage) {
  Target target(64 * mib);
  Progress progress;
  progress.stop();
  { const PagesAhead pages(target.memory, target.bytes, &progress); }
  EXPECT_EQ(target.resident(), 0u);
}

// The decoder of a stopped reading sees the stop only at its next read or
// batch and then waits for its own second thread; on busy cores that is
// seconds, and each page backed meanwhile holds up the freeing of the picture.
TEST(PagesAhead, StopsBackingAsSoonAsTheReadingIsStopped) {
  if (kyr_core::pool_concurrency() < 2) GTEST_SKIP() << "on one core no page is backed ahead";
  Target target(std::size_t{1} << 30);
  Progress progress;
  std::size_t at_stop = 0;
  {
    const PagesAhead pages(target.memory, target.bytes, &progress);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (target.resident() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    progress.stop();
    at_stop = target.resident();
    if (at_stop == 0) GTEST_SKIP() << "the kernel backs no page ahead (no MADV_POPULATE_WRITE)";
    // The decoder not yet seeing the stop: what the thread does until it settles.
    std::size_t seen = at_stop;
    for (int i = 0; i < 500; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::size_t now = target.resident();
      if (now == seen) break;
      seen = now;
    }
  }
  // The step under way when the stop came, and one more it may have begun.
  EXPECT_LE(target.resident(), at_stop + 16 * mib) << "of " << target.bytes;
}

}  // namespace
}  // namespace kyr_io
