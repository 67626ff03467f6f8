/*
 * Tells whether a text could be handed to the system as a path.
 */
#include "kyr_settings/path_text.hpp"

#include <climits>

namespace kyr_settings {

bool usable_path_text(std::string_view text) {
  // PATH_MAX counts the closing NUL, so the text must stay below it.
  return !text.empty() && text.size() < PATH_MAX && text.find('\0') == std::string_view::npos;
}

}  // namespace kyr_settings
