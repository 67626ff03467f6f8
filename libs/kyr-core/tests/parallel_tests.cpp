#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace kyr_core
