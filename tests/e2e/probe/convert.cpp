// convert INPUT OUTPUT: the image saved in the format OUTPUT's extension
// names, with that format's default options, so that a test can make the
// files it needs (a .brv of a real OpenRaster file) without the window.

#include <fmt/format.h>

#include <filesystem>

#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "probe.hpp"

namespace brelva::probe {
namespace {

constexpr std::string_view convert_usage = "INPUT OUTPUT";

int convert(std::span<const std::string_view> args) {
  const std::optional<kyr_io::ImageFormat> format =
      args.size() == 2 ? kyr_io::image_format_from_path(args[1]) : std::nullopt;
  if (!format) {
    fmt::print(stderr, "usage: convert {} (OUTPUT with the extension of a format)\n", convert_usage);
    return 2;
  }
  auto loaded = kyr_io::open_image_file(args[0]);
  if (!loaded) {
    fmt::print(stderr, "{}\n", loaded.error().message());
    return 1;
  }
  if (auto saved = kyr_io::save_image_file(loaded->document, args[1], *format, kyr_io::default_save_options(*format));
      !saved) {
    fmt::print(stderr, "{}\n", saved.error().message());
    return 1;
  }
  return 0;
}

const Registration convert_registration{"convert", convert_usage, convert};

}  // namespace
}  // namespace brelva::probe
