#include "app/core/paths.hpp"

#include <algorithm>

#include "kyr_io/error.hpp"

namespace brelva {

namespace {

// The components of a path without the empty one a trailing separator leaves.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const std::filesystem::path& part : path)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

}  // namespace

bool path_eq(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.is_absolute() == b.is_absolute() && components(a) == components(b);
}

std::string path_key(const std::filesystem::path& path) {
  // No component holds a NUL byte.
  std::string key = path.is_absolute() ? "/" : "";
  for (const std::filesystem::path& part : components(path)) {
    key.push_back('\0');
    key += part.native();
  }
  return key;
}

std::string display_name(const std::filesystem::path& path) {
  const std::vector<std::filesystem::path> parts = components(path);
  return kyr_io::display_path(parts.empty() ? path : parts.back());
}

std::filesystem::path recent_file_path(const std::filesystem::path& path) {
  // The list is used from whatever folder the next run starts in, so a path
  // given relative to this run's folder is kept absolute.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return (error ? path : absolute).lexically_normal();
}

std::vector<std::filesystem::path> recent_folders(const std::vector<std::filesystem::path>& recent_files) {
  std::vector<std::filesystem::path> folders;
  for (const std::filesystem::path& file : recent_files) {
    const std::filesystem::path folder = file.parent_path();
    if (folder.empty() || std::ranges::any_of(folders, [&](const auto& f) { return path_eq(f, folder); })) continue;
    folders.push_back(folder);
  }
  return folders;
}

void add_recent_file(std::vector<std::filesystem::path>& list, const std::filesystem::path& path) {
  std::filesystem::path kept = recent_file_path(path);
  std::erase_if(list, [&](const std::filesystem::path& entry) { return path_eq(entry, kept); });
  list.insert(list.begin(), std::move(kept));
  if (list.size() > max_recent_files) list.resize(max_recent_files);
}

}  // namespace brelva
