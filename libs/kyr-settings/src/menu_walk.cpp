/*
 * Joins the extension lists of the given image formats into one, in the order of the formats,
 * keeping duplicates.
 */
#include "kyr_settings/menu_walk.hpp"

namespace kyr_settings {

std::vector<std::string_view> extensions_of_formats(std::span<const kyr_io::ImageFormat> formats) {
  std::vector<std::string_view> extensions;
  for (const kyr_io::ImageFormat format : formats) {
    const auto own = kyr_io::format_extensions(format);
    extensions.insert(extensions.end(), own.begin(), own.end());
  }
  return extensions;
}

}  // namespace kyr_settings
