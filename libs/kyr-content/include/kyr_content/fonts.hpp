#pragma once
// The embedded fonts, the installed fonts found in the system font folders,
// and the process-wide cache of installed font files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kyr_content {

// The bytes of one font file, shared between threads, with a process-unique id
// that per-thread font caches key on.
class FontData {
 public:
  static std::shared_ptr<const FontData> owning(std::vector<std::uint8_t> bytes);
  // Bytes that live as long as the process (the embedded fonts).
  static std::shared_ptr<const FontData> borrowing(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const { return view_; }
  std::uint64_t id() const { return id_; }

 private:
  FontData(std::vector<std::uint8_t> owned, std::span<const std::uint8_t> view);
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> view_;
  std::uint64_t id_;
};

struct EmbeddedFont {
  std::string_view family;
  std::span<const std::uint8_t> bytes;
};

// "Noto Sans", "Noto Sans Arabic" and the monochrome "Noto Emoji", in that order.
std::span<const EmbeddedFont> embedded_fonts();

// Linux font folders: /usr/share/fonts, /usr/local/share/fonts and, when home
// is given, home/.local/share/fonts and home/.fonts.
std::vector<std::filesystem::path> system_font_folders(const char* home);

// Appends the ttf, otf, ttc and otc files (extension in any case) under
// folder, following links to directories; unreadable entries are skipped and
// each directory is walked once, so link cycles end.
void collect_font_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

struct SystemFontFace {
  std::filesystem::path path;
  std::uint32_t index = 0;  // face within a collection
  friend bool operator==(const SystemFontFace&, const SystemFontFace&) = default;
};

// Installed family names (compared byte for byte) with the file and face
// chosen for each: the upright face nearest weight 400, the first in path
// order on ties.
class SystemFontMap {
 public:
  static SystemFontMap from_folders(std::span<const std::filesystem::path> folders);

  const SystemFontFace* find(std::string_view family) const;
  // Sorted ascending by their UTF-8 bytes.
  std::vector<std::string> families() const;

 private:
  struct Entry {
    SystemFontFace face;
    std::uint16_t weight;
    bool upright;
  };
  std::map<std::string, Entry, std::less<>> families_;
};

// The map of the system font folders, HOME as the environment has it.
SystemFontMap scan_system_font_dirs();
// scan_system_font_dirs() made once per process, by whichever thread needs it
// first; the others wait for it.
const SystemFontMap& system_font_map();

struct InstalledFontData {
  std::shared_ptr<const FontData> data;
  std::uint32_t index = 0;
  std::uint64_t file_hash = 0;  // FNV-1a of the whole file
};

// Installed font files by family name as asked, each loaded and hashed once;
// a family that was missing or unreadable stays so for the cache's life.
class InstalledFontCache {
 public:
  explicit InstalledFontCache(std::function<const SystemFontMap&()> map);

  std::optional<InstalledFontData> get(std::string_view family);

  // The cache over system_font_map().
  static InstalledFontCache& global();

 private:
  std::function<const SystemFontMap&()> map_;
  std::mutex mutex_;
  std::map<std::string, std::optional<InstalledFontData>, std::less<>> entries_;
};

std::optional<InstalledFontData> installed_font_data(std::string_view family);
// The families of system_font_map().
std::vector<std::string> installed_font_families();

// One face of an installed font file.
struct InstalledFontFace {
  std::filesystem::path file;
  std::uint32_t index = 0;
};
// The installed outline font that fontconfig prefers for regular text among
// those that have `cp`; none where no installed font has it. On any thread.
std::optional<InstalledFontFace> installed_font_covering(char32_t cp);

}  // namespace kyr_content
