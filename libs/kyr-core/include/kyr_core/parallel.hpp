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

// Makes the shared pool's threads, which then last as long as the process.
// A thread takes the priority of the thread that made it: call it before any
// thread lowers itself (or starts threads that do), so that the loops the
// interface waits on never run on threads made by a background job.
// Without it the first loop makes them.
void start_shared_pool();

// Sets the niceness, `steps` below the calling thread's (at most 19), that
// background jobs take with `lower_this_thread_priority`; 0, the default,
// lowers nothing. On few cores a long loop of a background job otherwise
// takes the processor from the thread that draws the window and from the
// renderer's threads it waits on. A lowered thread's loops run on threads of
// their own at that niceness; every other loop runs on the shared pool at
// the program's own priority, so a loop the interface thread waits on never
// waits for a thread other programs' work starves. Set it once, before the
// first loop.
void set_background_niceness(int steps);

// Brings the calling thread down to the background jobs' niceness, once;
// nothing while none is set.
void lower_this_thread_priority();

}  // namespace kyr_core
