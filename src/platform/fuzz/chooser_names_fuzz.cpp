// libFuzzer target for what the in-window file chooser makes of typed text:
// the path field's text and the save name, taken as the chooser takes them
// (typed_path, then name_to_save on the path's last name) without a window.
// The first byte picks the chosen filter (one past the end: none); the rest
// is the typed text, the folder and the home folder, split at NUL bytes.
//
// Whatever is typed, the path is lexically normal, an absolute text names
// itself, and a save lands in the folder the path names under a name that is
// a file's name: no separator, never "." or "..", and one that another save
// or a change of filter leaves as it is.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/folder_listing.hpp"

namespace {

namespace fs = std::filesystem;
using brelva::FileFilter;

// The save dialog's filters: the writable formats' extensions.
const std::array<FileFilter, 14>& save_filters() {
  static const std::array<FileFilter, 14> filters{{
      {"Brelva", {"brv"}},
      {"OpenRaster", {"ora"}},
      {"PNG", {"png"}},
      {"JPEG", {"jpg", "jpeg", "jpe", "jfif"}},
      {"BMP", {"bmp", "dib"}},
      {"GIF", {"gif"}},
      {"TIFF", {"tif", "tiff"}},
      {"TGA", {"tga"}},
      {"DirectDraw Surface (DDS)", {"dds"}},
      {"Khronos Texture 2 (KTX2)", {"ktx2"}},
      {"WebP", {"webp"}},
      {"QOI", {"qoi"}},
      {"Windows Icon", {"ico"}},
      {"Netpbm", {"pnm", "pbm", "pgm", "ppm", "pam"}},
  }};
  return filters;
}

// The next NUL-separated part of the input.
std::string_view take_part(std::string_view& rest) {
  const std::size_t end = rest.find('\0');
  const std::string_view part = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return part;
}

// The chooser's folders are absolute.
fs::path absolute_folder(std::string_view text) { return (fs::path("/") / fs::path(text)).lexically_normal(); }

bool is_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brelva::platform;
  if (size == 0) return 0;
  const auto& filters = save_filters();
  const std::size_t chosen = data[0] % (filters.size() + 1);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // The chooser's text fields hold at most 1023 bytes and no NUL.
  const std::string_view typed = take_part(rest).substr(0, 1023);
  const fs::path folder = absolute_folder(take_part(rest));
  const fs::path home = absolute_folder(take_part(rest));

  const fs::path path = typed_path(folder, typed, home);
  if (path != path.lexically_normal()) __builtin_trap();
  if (typed.starts_with('/') && path != fs::path(typed).lexically_normal()) __builtin_trap();
  if (!path.is_absolute()) __builtin_trap();
  if (!path.has_filename()) return 0;  // the chooser asks for a name

  const std::string name = path.filename().string();
  if (!is_file_name(name)) __builtin_trap();
  const std::string saved = name_to_save(name, filters, chosen);
  if (!is_file_name(saved)) __builtin_trap();
  if ((path.parent_path() / saved).parent_path() != path.parent_path()) __builtin_trap();
  if (name_to_save(saved, filters, chosen) != saved) __builtin_trap();
  // Choosing the same filter again changes the name no further.
  const std::string switched = name_for_filter(name, filters, chosen);
  if (!is_file_name(switched) || name_for_filter(switched, filters, chosen) != switched) __builtin_trap();
  return 0;
}
