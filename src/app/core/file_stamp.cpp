#include "app/core/file_stamp.hpp"

#include <sys/stat.h>

namespace brelva {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::uint64_t>(info.st_size),
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

bool changed_on_disk(const std::optional<FileStamp>& known, const std::filesystem::path& path) {
  if (!known) return false;
  const std::optional<FileStamp> now = file_stamp(path);
  return now && *now != *known;
}

}  // namespace brelva
