#pragma once
// The desktop clipboard: text through the window system's own clipboard
// (GLFW), images through the xclip program, which serves and reads the
// clipboard selection's image targets.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/files/clipboard.hpp"
#include "kyr_core/channel.hpp"

namespace brelva::platform {

// Needs the GLFW window's context to be current on the calling thread for text.
std::unique_ptr<Clipboard> make_system_clipboard();

// How long a read of the clipboard waits for its owner's answer.
inline constexpr std::chrono::milliseconds clipboard_read_timeout{2000};

// What a read of the clipboard's text found: its text, none when it holds no
// text; or why it could not be read (its owner gave no answer in time), the
// sentence the user is told.
struct ClipboardText {
  std::optional<std::string> text;
  std::optional<std::string> failure;
};

// Reads the clipboard's text without waiting for it: the window's own text
// (a field copied it) at once, another program's by xclip on a worker within
// clipboard_read_timeout. The window is woken when the answer is in. UI thread.
kyr_core::Receiver<ClipboardText> read_clipboard_text_later();

// The clipboard's text when this program owns it, else none: what can be read
// without waiting for any other program. UI thread.
std::optional<std::string> own_clipboard_text();

}  // namespace brelva::platform
