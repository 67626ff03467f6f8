#pragma once
// The check every text that is to name a file passes first: a stored record,
// a launch argument, a file handed over by another program or dropped on the
// window.

#include <string_view>

namespace kyr_settings {

// Whether the text can name a file on this system: not empty, without a NUL
// byte and shorter than the system's path limit (PATH_MAX counts the end
// byte). Anything longer is no path, whatever it holds, and is set aside
// before it reaches the file system or a window.
bool usable_path_text(std::string_view text);

}  // namespace kyr_settings
