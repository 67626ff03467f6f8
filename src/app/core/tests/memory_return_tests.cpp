#include "app/core/memory_return.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "app/memory_report.hpp"
#include "kyr_core/surface.hpp"

namespace brelva {
namespace {

std::uint64_t resident_bytes() { return gather_memory_figures({}).resident; }

// Nothing trims malloc's arenas, so a closed picture's memory must leave
// with the free itself: pictures made on a worker, freed elsewhere, under the
// program's limits, where malloc would keep them in its arenas.
TEST(ReturnFreeMemory, FreedPicturesLeaveResidentMemoryAtOnceWithoutATrim) {
  set_malloc_limits();
  // The largest, and the smallest that has a mapping of its own.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes{{4096, 4096}, {1024, 1024}, {1024, 1024},
                                                                    {1024, 1024}, {1024, 1024}};
  std::uint64_t bytes = 0;
  for (const auto& [w, h] : sizes) bytes += std::uint64_t{w} * h * 4;

  const std::uint64_t before = resident_bytes();
  std::optional<std::vector<kyr_core::Surface>> pictures;
  std::thread([&] {
    pictures.emplace();
    for (const auto& [w, h] : sizes) pictures->push_back(kyr_core::Surface::filled(w, h, {1, 2, 3, 255}));
  }).join();
  const std::uint64_t filled = resident_bytes();
  ASSERT_GT(filled, before + bytes * 9 / 10);

  pictures.reset();
  EXPECT_LT(resident_bytes() + bytes * 9 / 10, filled);
}

}  // namespace
}  // namespace brelva
