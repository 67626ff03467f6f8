// brelva-thumbnailer -s SIZE INPUT OUTPUT: the preview a layered file keeps,
// as a PNG of at most SIZE pixels on its longer side, for file managers.
// Nothing is written when the file cannot give one, and never over the input
// or over anything but a regular file.

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kyr_core/regular_file.hpp"
#include "kyr_io/atomic_file.hpp"
#include "kyr_io/stored_preview.hpp"
#include "kyr_io/writers.hpp"

namespace {

// A thumbnail or a merged image that a writer kept small. A file declaring
// more gives no preview rather than a large allocation.
constexpr std::uint32_t max_preview_side = 2048;
// The largest size the freedesktop thumbnail folders ask for is 1024.
constexpr std::uint32_t max_size = 4096;

constexpr const char* usage = "usage: brelva-thumbnailer -s SIZE INPUT OUTPUT\n";

std::optional<std::uint32_t> parse_size(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value == 0 || value > max_size) return std::nullopt;
  return value;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "brelva-thumbnailer: %s\n", message.c_str());
  return 1;
}

// Why the output must not be written, if it must not: a file manager names
// the output, but a mistaken command line could name the document itself,
// through a link too, or a device that a rename would replace.
std::optional<std::string> output_refusal(const std::string& output, const kyr_core::RegularFile& input) {
  struct stat info {};
  if (::stat(output.c_str(), &info) != 0) return std::nullopt;
  const std::string shown = kyr_io::display_path(output);
  if (info.st_dev == input.device() && info.st_ino == input.inode()) {
    return shown + " is the input file itself; nothing is written over it";
  }
  if (!S_ISREG(info.st_mode)) return shown + " is not a regular file; nothing is written over it";
  return std::nullopt;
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

  const auto file = kyr_core::RegularFile::open(input);
  if (!file) return fail(file.error().message(kyr_io::display_path(input)));
  if (const auto refusal = output_refusal(output, *file)) return fail(*refusal);
  auto preview = kyr_io::read_stored_preview(*file, input, max_preview_side);
  if (!preview) return fail(preview.error().message());
  auto png = kyr_io::write_png_clearing_hidden(kyr_io::fit_within(*preview, *size));
  if (!png) return fail(png.error().message());
  if (auto written = kyr_io::write_file_atomically(*png, output); !written) {
    return fail(kyr_io::display_path(output) + ": " + written.error().message());
  }
  return 0;
}
