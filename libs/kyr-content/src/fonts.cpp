/*
 * Finds installed font files, indexes them by family name and loads their bytes on demand. A scan
 * walks the font folders, sorts the files and keeps one face per family; the process-wide map
 * holds that result from its first use on. Requests by family go through the global cache, which
 * asks the map for a file, reads and hashes it, and remembers the outcome, failures included.
 * FontData carries the bytes either as their owner or as a view of memory held elsewhere.
 */
#include "kyr_content/fonts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <utility>

#include "kyr_content/content.hpp"
#include "kyr_content/content_hash.hpp"
#include "sfnt.hpp"

namespace kyr_content {

namespace fs = std::filesystem;

namespace {

// Ids start at 1 and are handed out once per process. Relaxed ordering is enough because the
// counter guards no other data.
std::uint64_t next_font_id() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

bool is_font_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // A name whose last dot comes first, such as ".ttf", has no extension.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  // Lowercases ASCII letters by hand, independent of the locale: "A.TTF" matches as "ttf".
  for (char& ch : ext)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return ext == "ttf" || ext == "otf" || ext == "ttc" || ext == "otc";
}

void walk(const fs::path& folder, std::set<std::pair<dev_t, ino_t>>& visited, std::vector<fs::path>& out) {
  struct stat st {};
  // stat follows symbolic links, and device plus inode identify the real folder, so a link back to
  // a parent ends here instead of recursing forever.
  if (::stat(folder.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    // A separate error code, so that an entry whose status cannot be read counts as no folder and
    // does not end the walk.
    std::error_code status_ec;
    if (fs::is_directory(path, status_ec)) {
      walk(path, visited, out);
    } else if (is_font_extension(path)) {
      out.push_back(path);
    }
  }
}

}  // namespace

FontData::FontData(std::vector<std::uint8_t> owned, std::span<const std::uint8_t> view)
    : owned_(std::move(owned)), view_(view), id_(next_font_id()) {
  // With no outside view given, the view points at the object's own bytes; it must be set after
  // owned_ has taken them.
  if (view_.empty()) view_ = owned_;
}

std::shared_ptr<const FontData> FontData::owning(std::vector<std::uint8_t> bytes) {
  return std::shared_ptr<const FontData>(new FontData(std::move(bytes), {}));
}

// Copies nothing: the bytes must outlive the FontData and everyone who shares it.
std::shared_ptr<const FontData> FontData::borrowing(std::span<const std::uint8_t> bytes) {
  return std::shared_ptr<const FontData>(new FontData({}, bytes));
}

std::vector<fs::path> system_font_folders(const char* home) {
  std::vector<fs::path> folders{"/usr/share/fonts", "/usr/local/share/fonts"};
  if (home != nullptr) {
    folders.push_back(fs::path(home) / ".local/share/fonts");
    folders.push_back(fs::path(home) / ".fonts");
  }
  return folders;
}

void collect_font_files(const fs::path& folder, std::vector<fs::path>& out) {
  std::set<std::pair<dev_t, ino_t>> visited;
  walk(folder, visited, out);
}

SystemFontMap SystemFontMap::from_folders(std::span<const fs::path> folders) {
  std::vector<fs::path> files;
  for (const fs::path& folder : folders) collect_font_files(folder, files);
  // Directory order is arbitrary; sorting makes the choice between equally good faces repeatable,
  // as the first path wins a tie.
  std::sort(files.begin(), files.end());

  SystemFontMap map;
  for (const fs::path& file : files) {
    const FileReader reader(file);
    if (!reader.is_open()) continue;
    // A collection file holds several faces, and each is entered under its own family name.
    const std::uint32_t count = sfnt_face_count(reader);
    for (std::uint32_t index = 0; index < count; ++index) {
      const auto face = read_sfnt_face(reader, index);
      if (!face || face->family.empty() || face->family.front() == '.') continue;
      const Entry entry{{file, index}, face->weight, face->upright};
      const auto [it, inserted] = map.families_.try_emplace(face->family, entry);
      if (inserted) continue;
      const Entry& kept = it->second;
      // Distance from the regular weight, 400. Between faces that are both upright or both not,
      // 400 replaces 700 (0 < 300), while 500 does not replace 300 (100 on both sides).
      const auto distance = [](std::uint16_t weight) { return std::abs(int{weight} - 400); };
      const bool closer_weight = entry.upright == kept.upright && distance(entry.weight) < distance(kept.weight);
      // An upright face replaces one that is not, whatever their weights; the reverse does not
      // happen.
      if (closer_weight || (entry.upright && !kept.upright)) it->second = entry;
    }
  }
  return map;
}

// The pointer leads into the map's own entry, so it is good for as long as the map is.
const SystemFontFace* SystemFontMap::find(std::string_view family) const {
  const auto it = families_.find(family);
  return it == families_.end() ? nullptr : &it->second.face;
}

std::vector<std::string> SystemFontMap::families() const {
  // std::string orders its characters as unsigned bytes, so the map already
  // iterates in UTF-8 byte order.
  std::vector<std::string> names;
  names.reserve(families_.size());
  for (const auto& [name, entry] : families_) names.push_back(name);
  return names;
}

SystemFontMap scan_system_font_dirs() { return SystemFontMap::from_folders(system_font_folders(std::getenv("HOME"))); }

const SystemFontMap& system_font_map() {
  // Scanned on the first call, with threads that arrive meanwhile waiting; fonts installed later
  // are not seen by this process.
  static const SystemFontMap map = scan_system_font_dirs();
  return map;
}

InstalledFontCache::InstalledFontCache(std::function<const SystemFontMap&()> map) : map_(std::move(map)) {}

std::optional<InstalledFontData> InstalledFontCache::get(std::string_view family) {
  // Held across the load: concurrent first requests wait rather than read the
  // same file twice.
  const std::lock_guard lock(mutex_);
  if (const auto it = entries_.find(family); it != entries_.end()) return it->second;
  std::optional<InstalledFontData> loaded;
  if (const SystemFontFace* face = map_().find(family)) {
    if (auto bytes = read_file_bytes(face->path)) {
      // The hash must be taken before the next line moves the bytes away.
      const std::uint64_t hash = fnv1a(*bytes);
      loaded = InstalledFontData{FontData::owning(std::move(*bytes)), face->index, hash};
    }
  }
  // Stores a miss as well, so an unknown family or unreadable file is not tried again by this
  // cache.
  entries_.emplace(std::string(family), loaded);
  return loaded;
}

InstalledFontCache& InstalledFontCache::global() {
  static InstalledFontCache cache([]() -> const SystemFontMap& { return system_font_map(); });
  return cache;
}

std::optional<InstalledFontData> installed_font_data(std::string_view family) {
  return InstalledFontCache::global().get(family);
}

std::vector<std::string> installed_font_families() { return system_font_map().families(); }

std::optional<InstalledFont> InstalledFont::resolve(std::string_view family) {
  // The embedded family is not an installed font, so it gives none even if the system has a copy.
  if (family == "Noto Sans") return std::nullopt;
  const auto data = installed_font_data(family);
  if (!data) return std::nullopt;
  return InstalledFont{std::string(family), data->file_hash};
}

}  // namespace kyr_content
