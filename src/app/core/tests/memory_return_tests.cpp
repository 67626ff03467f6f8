#include "app/core/memory_return.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "app/core/jobs.hpp"
#include "app/memory_report.hpp"

namespace brelva {
namespace {

std::uint64_t resident_bytes() { return gather_memory_figures({}).resident; }

TEST(ReturnFreeMemory, AnAskHandsFreedPagesBackOnAWorkerAtMostOnceASpacing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own free memory";
#else
  // Blocks below the mapping threshold, every other one kept, so that the
  // freed ones cannot join the heap's top and leave free pages malloc keeps.
  constexpr std::size_t block = 64 << 10, count = 1024;
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t i = 0; i < count * 2; ++i) {
    blocks.emplace_back(new char[block]);
    std::memset(blocks.back().get(), 1, block);
  }
  for (std::size_t i = 0; i < count * 2; i += 2) blocks[i].reset();
  const std::uint64_t before = resident_bytes();

  // Far from whatever other tests' frames passed.
  const auto base = std::chrono::steady_clock::now() + std::chrono::hours(1);
  ask_to_return_free_memory();
  ASSERT_TRUE(return_free_memory_when_asked(base));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(20)));
  EXPECT_LT(resident_bytes() + (count * block) / 2, before);

  // Asks in a burst wait out the spacing; unasked, the period.
  ask_to_return_free_memory();
  EXPECT_FALSE(return_free_memory_when_asked(base + trim_spacing / 2));
  EXPECT_TRUE(return_free_memory_when_asked(base + trim_spacing));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(20)));
  const auto after_second = base + trim_spacing;
  EXPECT_FALSE(return_free_memory_when_asked(after_second + trim_spacing * 2));
  EXPECT_TRUE(return_free_memory_when_asked(after_second + trim_period));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(20)));
#endif
}

}  // namespace
}  // namespace brelva
