#pragma once
// The shared data-parallel pool. Every long pixel loop runs its rows through
// here: the caller blocks until the loop is done, and a cancel flag is tested
// before each chunk starts.

#include <atomic>
#include <cstdint>

#include "kyr_core/function_ref.hpp"

namespace kyr_core {

using RowRange = FunctionRef<void(std::uint32_t begin, std::uint32_t end)>;

// Calls body(begin, end) for consecutive chunks of `chunk` rows covering
// [0, rows) (the last chunk may be shorter), in parallel. Chunks not yet
// started when *cancel turns true are skipped; returns false in that case.
bool parallel_rows(std::uint32_t rows, std::uint32_t chunk, RowRange body,
                   const std::atomic<bool>* cancel = nullptr);

// Number of threads the shared pool runs on.
unsigned pool_concurrency();

// Makes the pool's own threads run `steps` of niceness below the calling
// thread (at most 19) from their next chunk on; 0, the default, leaves them
// as they are. On few cores a long loop of a background job otherwise takes
// the processor from the thread that draws the window and from the
// renderer's threads it waits on. A thread that starts loops keeps its own
// priority: one that works in the background lowers itself with
// `lower_this_thread_priority`. Set it once, before the first loop.
void set_pool_niceness(int steps);

// Brings the calling thread down to the pool's niceness, once; nothing while
// none is set.
void lower_this_thread_priority();

}  // namespace kyr_core
