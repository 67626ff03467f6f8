#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "startup.hpp"

int main(int argc, char** argv) {
  // glibc raises its mmap threshold to the size of each large block freed,
  // up to 32 MiB, after which the history's packs of compressed tiles (about
  // 2 MiB each, made on the workers) land in the per-thread arenas, whose
  // freed middle stays resident: a long session crept up by megabytes a
  // minute past the history's budget. A fixed threshold keeps every block
  // of a megabyte or more in its own mapping, given back when it is freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const std::vector<std::string> arguments(argv, argv + argc);
  if (auto result = brelva::run_startup(arguments); !result) {
    std::fprintf(stderr, "Error: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
