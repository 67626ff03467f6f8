#pragma once
// malloc keeps what the program frees for its own later requests, in one
// arena per thread that once allocated beside another: in a long session the
// pictures, buffers and frames freed over time stayed resident, most of it
// free, and the process kept growing. These cap the arenas and hand their
// free pages back to the system, never on the interface thread: a trim walks
// every arena under its lock.

#include <chrono>

namespace brelva {

// The arenas malloc may make: set once at start, before other threads run.
inline constexpr int malloc_arena_limit = 4;
void limit_malloc_arenas();

// After a large free: the next call of `return_free_memory_when_asked` hands
// the free pages back.
void ask_to_return_free_memory();

// Once a frame on the interface thread: when asked, starts the trim on a
// worker, unless one is running or the last began less than `trim_spacing`
// ago (the ask then waits for a later frame); unasked, once `trim_period`
// has passed since the last, for what many small frees leave. True when it
// started one.
inline constexpr std::chrono::seconds trim_spacing{2};
inline constexpr std::chrono::seconds trim_period{60};
bool return_free_memory_when_asked(std::chrono::steady_clock::time_point now);

// On a worker that has just freed something large: the trim at once; while
// another runs, which may have passed the freed pages, an ask instead.
void return_free_memory_here();

}  // namespace brelva
