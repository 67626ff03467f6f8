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

}  // namespace kyr_core
