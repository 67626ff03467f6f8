#include <cstdio>
#include <string>
#include <vector>

#include "startup.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  if (auto result = brelva::run_startup(arguments); !result) {
    std::fprintf(stderr, "Error: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
