#include "app/core/file_stamp.hpp"

#include <sys/stat.h>

namespace brelva {

namespace {

FileStamp stamp_of(const struct stat& info) {
  return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::uint64_t>(info.st_size),
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::string_view special_file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// Where the path's links lead, as far as they go: to a file not there yet too,
// which a write through them would make.
std::filesystem::path followed(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  std::error_code error;
  // As many as the kernel follows before it gives up.
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(at, error); ++hops) {
    const std::filesystem::path next = std::filesystem::read_symlink(at, error);
    if (error) break;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  std::filesystem::path resolved = std::filesystem::weakly_canonical(at, error);
  return error ? at : resolved;
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return stamp_of(info);
}

std::optional<DiskStamp> disk_stamp(const std::filesystem::path& path) {
  struct stat name {};
  if (::lstat(path.c_str(), &name) != 0) return std::nullopt;
  const std::optional<FileStamp> file = file_stamp(path);
  if (!file) return std::nullopt;
  return DiskStamp{*file, S_ISLNK(name.st_mode)};
}

DiskDifference disk_change(const std::optional<DiskStamp>& known, const std::filesystem::path& path) {
  struct stat name {};
  if (!known || ::lstat(path.c_str(), &name) != 0) return {};
  // Checked before what it leads to: a link with nothing behind it yet is
  // still a write elsewhere than the name.
  if (S_ISLNK(name.st_mode) && !known->link) return {DiskChange::NowALink, followed(path), {}};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return {};
  if (!S_ISREG(info.st_mode)) return {DiskChange::NotAFile, followed(path), special_file_kind(info.st_mode)};
  const FileStamp now = stamp_of(info);
  if (now.device != known->file.device) return {DiskChange::OtherFileSystem, followed(path), {}};
  if (now != known->file) return {DiskChange::Rewritten, followed(path), {}};
  return {};
}

}  // namespace brelva
