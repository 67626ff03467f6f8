#include <cstdio>
#include <string>
#include <vector>

#include "kyr_core/parallel.hpp"
#include "startup.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  // Before any loop runs: the pool's threads and the background jobs that
  // lower themselves yield to the interface thread, the renderer and the
  // display server, so a save or an effect on a few cores does not stretch
  // the frames drawn meanwhile. Their own speed changes only where those compete.
  kyr_core::set_pool_niceness(19);
  if (auto result = brelva::run_startup(arguments); !result) {
    std::fprintf(stderr, "Error: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
