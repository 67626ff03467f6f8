// brelva-thumbnailer -s SIZE INPUT OUTPUT: the preview a layered file keeps,
// as a PNG of at most SIZE pixels on its longer side, for file managers.
// Nothing is written when the file cannot give one.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kyr_io/atomic_file.hpp"
#include "kyr_io/stored_preview.hpp"
#include "kyr_io/writers.hpp"

namespace {

// 2048 × 2048 pixels: a thumbnail or a merged image that a writer kept small.
// A file declaring more gives no preview rather than a large allocation.
constexpr std::uint64_t max_preview_bytes = std::uint64_t{16} << 20;
// The largest size the freedesktop thumbnail folders ask for is 1024.
constexpr std::uint32_t max_size = 4096;

constexpr const char* usage = "usage: brelva-thumbnailer -s SIZE INPUT OUTPUT\n";

std::optional<std::uint32_t> parse_size(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value == 0 || value > max_size) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  if (arguments.size() != 4 || arguments[0] != "-s") {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::optional<std::uint32_t> size = parse_size(arguments[1]);
  if (!size) {
    std::fprintf(stderr, "brelva-thumbnailer: the size must be a whole number from 1 to %u.\n", max_size);
    return 2;
  }
  const std::string input(arguments[2]), output(arguments[3]);

  auto preview = kyr_io::read_stored_preview(input, max_preview_bytes);
  if (!preview) {
    std::fprintf(stderr, "brelva-thumbnailer: %s\n", preview.error().message().c_str());
    return 1;
  }
  auto png = kyr_io::write_png(kyr_io::fit_within(*preview, *size), kyr_io::PngDepth::Bits32);
  if (!png) {
    std::fprintf(stderr, "brelva-thumbnailer: %s\n", png.error().message().c_str());
    return 1;
  }
  if (auto written = kyr_io::write_file_atomically(*png, output); !written) {
    std::fprintf(stderr, "brelva-thumbnailer: %s\n", written.error().message().c_str());
    return 1;
  }
  return 0;
}
