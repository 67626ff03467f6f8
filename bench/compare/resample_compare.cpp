// Command-line resizer for resample_vs_vips.sh: reads a raw 4-byte-per-pixel
// image, resizes it and writes the raw result, like a one-shot vips command.
// Prints the in-memory resize time (without file I/O) to stderr.
//
//   resample_compare IN.raw WIDTH HEIGHT OUT.raw NEW_WIDTH NEW_HEIGHT best|bicubic|bilinear|nearest
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kyr_core/resample.hpp"

namespace {

// Arguments are parsed and the method is chosen before a file is opened; then come one read, one
// timed resize and one write. A failure past the argument count returns through here, and the 1
// becomes the exit status, distinct from the 2 of a usage error.
int fail(const char* what, const char* path) {
  std::fprintf(stderr, "resample_compare: %s %s\n", what, path);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s IN.raw WIDTH HEIGHT OUT.raw NEW_WIDTH NEW_HEIGHT best|bicubic|bilinear|nearest\n",
                 argv[0]);
    return 2;
  }
  const auto number = [](const char* s) { return static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10)); };
  const std::uint32_t w = number(argv[2]), h = number(argv[3]), nw = number(argv[5]), nh = number(argv[6]);
  const std::string_view name = argv[7];
  // Stands for "best", so the chain below need only reject the names it doesn't know.
  kyr_core::ResizeMethod method = kyr_core::ResizeMethod::BestQuality;
  if (name == "bicubic")
    method = kyr_core::ResizeMethod::Bicubic;
  else if (name == "bilinear")
    method = kyr_core::ResizeMethod::Bilinear;
  else if (name == "nearest")
    method = kyr_core::ResizeMethod::NearestNeighbor;
  else if (name != "best")
    return fail("unknown method", argv[7]);

  kyr_core::Surface src(w, h);
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) return fail("cannot open", argv[1]);
  const auto bytes = src.pixels_mut().size_bytes();
  // With an element size of 1, fread returns a byte count, so a short file shows as a smaller
  // number; bytes beyond the surface's size are left unread.
  const bool complete = std::fread(src.pixels_mut().data(), 1, bytes, in) == bytes;
  std::fclose(in);
  if (!complete) return fail("too short:", argv[1]);

  const auto start = std::chrono::steady_clock::now();
  const kyr_core::Surface out = kyr_core::resize_surface(src, nw, nh, method);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;

  std::FILE* file = std::fopen(argv[4], "wb");
  if (!file) return fail("cannot create", argv[4]);
  const bool written =
      std::fwrite(out.pixels().data(), 1, out.pixels().size_bytes(), file) == out.pixels().size_bytes();
  // fclose comes first so that it runs even after a short fwrite; buffered bytes may reach the
  // disk only here, so a full disk can show up this late.
  if (std::fclose(file) != 0 || !written) return fail("cannot write", argv[4]);
  std::fprintf(stderr, "resize %.2f ms\n", took.count());
  return 0;
}
