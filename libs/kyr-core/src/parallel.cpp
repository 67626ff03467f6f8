#include "kyr_core/parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include <algorithm>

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

}  // namespace

bool parallel_rows(std::uint32_t rows, std::uint32_t chunk, RowRange body, const std::atomic<bool>* cancel) {
  if (rows == 0) return !(cancel && cancel->load(std::memory_order_relaxed));
  chunk = std::max<std::uint32_t>(chunk, 1);
  const std::uint32_t chunks = rows / chunk + (rows % chunk != 0);
  std::atomic<bool> skipped{false};
  const LoopScope loop;
  // One task per chunk: the chunk size is the caller's unit of work and of cancellation.
  tbb::parallel_for(
      tbb::blocked_range<std::uint32_t>(0, chunks, 1),
      [&](const tbb::blocked_range<std::uint32_t>& range) {
        for (std::uint32_t c = range.begin(); c != range.end(); ++c) {
          if (cancel && cancel->load(std::memory_order_relaxed)) {
            skipped.store(true, std::memory_order_relaxed);
            return;
          }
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
