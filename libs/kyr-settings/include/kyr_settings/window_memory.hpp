#pragma once
// The window's place and the interface's remembered widget state, kept under
// "brelva.window": the window's position, size and maximized state, the
// inspector's width and the open or closed flags of sections and groups.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kyr_settings/notation.hpp"
#include "kyr_settings/store.hpp"

namespace kyr_settings {

inline constexpr std::string_view kWindowMemoryKey = "brelva.window";

// The window's frame in screen coordinates, as it was when not maximized.
struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

struct WindowMemory {
  // None until a window has been seen; the toolkit's default size then.
  std::optional<WindowPlacement> placement;
  float inspector_width = 280.0f;
  // Flag identifier to its value.
  std::map<std::string, bool, std::less<>> flags;
  friend bool operator==(const WindowMemory&, const WindowMemory&) = default;
};

// The flag remembered under the identifier, first set to `fallback` when none is.
bool& flag_or_default(WindowMemory& memory, std::string_view id, bool fallback);

// Missing fields keep their defaults; a field given twice fails. A field of the
// wrong kind keeps its default and is named in `losses`, and so does a width or
// height above 65535, which no window can have. A width or height of 0 leaves
// the window at the toolkit's default size.
std::expected<WindowMemory, SettingsError> read_window_memory(std::string_view text, ReadLosses* losses = nullptr);
std::expected<std::string, SettingsError> write_window_memory(const WindowMemory& memory);
// The defaults without an entry or with an unreadable one (then set aside, with a
// notice); the text is set aside as well when a field kept its default.
WindowMemory load_window_memory(KeyValueStore& store, Notices& notices);
bool save_window_memory(KeyValueStore& store, const WindowMemory& memory);

}  // namespace kyr_settings
