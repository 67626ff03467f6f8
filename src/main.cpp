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
  brelva::set_malloc_limits();
  const brelva::RunEnd end = brelva::run_startup(arguments);
  if (!end.outcome) std::fprintf(stderr, "Error: %s\n", end.outcome.error().c_str());
  const int status = end.outcome ? 0 : 1;
  if (end.work_left_running) brelva::leave_process(status);
  return status;
}
