#pragma once
// malloc keeps what the program frees for its own later requests, in one
// arena per thread that once allocated beside another. The arenas are capped
// so that a long session's many threads do not each keep their own free
// memory. Freed memory goes back to the system without a trim: the large
// buffers (pixels, masks, the history's compressed bytes) have mappings of
// their own, unmapped when they go, and malloc gives back a freed arena top
// past its threshold. A trim would walk every arena under its lock, the
// interface thread's included, and on a loaded machine it held a frame for
// seconds while it freed less than a closed picture's mappings already had.

namespace brelva {

// The arenas malloc may make.
inline constexpr int malloc_arena_limit = 4;
// malloc's thresholds and arena cap: set once at start, before other threads run.
void set_malloc_limits();

}  // namespace brelva
