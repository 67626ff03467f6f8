#pragma once
// The desktop clipboard: text through the window system's own clipboard
// (GLFW), images through the xclip program, which serves and reads the
// clipboard selection's image targets.

#include <memory>

#include "app/files/clipboard.hpp"

namespace brelva::platform {

// Needs the GLFW window's context to be current on the calling thread for text.
std::unique_ptr<Clipboard> make_system_clipboard();

}  // namespace brelva::platform
