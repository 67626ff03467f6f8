// brelva-icon-sizes ICON FOLDER SIZE…: the window icon at each size, as
// FOLDER/SIZExSIZE/apps/brelva.builtin.png, for the icon theme of the desktop.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kyr_core/resample.hpp"
#include "kyr_io/atomic_file.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/writers.hpp"

// Decodes the icon once and scales each size from that picture, not from the size before it, so
// the order of the sizes does not affect quality. Returns 2 for bad arguments and 1 when decoding,
// encoding or writing fails; sizes finished before a failure stay on disk.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: brelva-icon-sizes ICON FOLDER SIZE...\n", stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  // A file that cannot be opened raises no error here: it gives an empty vector, and the decoder's
  // answer is the only check.
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  auto icon = kyr_io::decode_picture(bytes);
  if (!icon) {
    std::fprintf(stderr, "brelva-icon-sizes: %s\n", icon.error().message().c_str());
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    const std::string_view text = argv[i];
    std::uint32_t side = 0;
    // Parsing into an unsigned type refuses a minus sign and numbers beyond 32 bits; zero parses
    // well and needs its own test.
    if (std::from_chars(text.data(), text.data() + text.size(), side).ec != std::errc{} || side == 0) {
      std::fprintf(stderr, "brelva-icon-sizes: %s is not a size\n", argv[i]);
      return 2;
    }
    const std::filesystem::path folder =
        std::filesystem::path(argv[2]) / (std::string(text) + "x" + std::string(text)) / "apps";
    std::filesystem::create_directories(folder);
    auto png = kyr_io::write_png(kyr_core::resize_surface(*icon, side, side, kyr_core::ResizeMethod::BestQuality),
                                 kyr_io::PngDepth::Bits32);
    if (!png) {
      std::fprintf(stderr, "brelva-icon-sizes: %s\n", png.error().message().c_str());
      return 1;
    }
    if (auto written = kyr_io::write_file_atomically(*png, folder / "brelva.builtin.png"); !written) {
      std::fprintf(stderr, "brelva-icon-sizes: %s\n", written.error().message().c_str());
      return 1;
    }
  }
  return 0;
}
