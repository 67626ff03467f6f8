#include <cstdio>
#include <string>
#include <vector>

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
  if (auto result = brelva::run_startup(arguments); !result) {
    std::fprintf(stderr, "Error: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
