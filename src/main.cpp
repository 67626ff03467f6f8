#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/core/memory_return.hpp"
#include "kyr_core/parallel.hpp"
#include "startup.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  // Before any loop runs: the background jobs that lower themselves (a save,
  // an effect's render) and their loops' threads yield to the interface
  // thread, the renderer and the display server, so on a few cores they do
  // not stretch the frames drawn meanwhile. Every other loop keeps the
  // program's own priority.
  kyr_core::set_background_niceness(19);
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
  brelva::limit_malloc_arenas();
  const brelva::RunEnd end = brelva::run_startup(arguments);
  if (!end.outcome) std::fprintf(stderr, "Error: %s\n", end.outcome.error().c_str());
  const int status = end.outcome ? 0 : 1;
  if (end.work_left_running) brelva::leave_process(status);
  return status;
}
