#include "app/core/memory_return.hpp"

#include <malloc.h>

namespace brelva {

void set_malloc_limits() {
  // A renderer on the processor takes each frame's working memory from the
  // heap in its draw calls and gives it back when the frame is out. By
  // default the C library returns a freed heap top of more than 128 KiB to
  // the kernel, so every frame grew the heap again and paid for fresh pages:
  // with a sheet open over the canvas about 10 moves of the heap's end and
  // 300 page faults a frame, 7-23 ms of draw calls, on a machine where a
  // page costs about 12 us. These are the limits the library's own sliding thresholds
  // reach at most, set from the start.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_ARENA_MAX, malloc_arena_limit);
}

}  // namespace brelva
