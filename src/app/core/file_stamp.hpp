#pragma once
// What the editor last saw of an image's file on disk, to notice before a save
// that another program, another editor or a move put something else there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace brelva {

// The file's identity (device and inode), size and modification time. A save
// renames a new file over the old one, so each save gives a new identity.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  // Nanoseconds since the epoch.
  std::int64_t modified = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file the path names now, through symbolic links as a save
// writes; none when nothing (or no regular file) is there or it cannot be looked at.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// An image's file as the editor read or wrote it under its name: the file,
// and whether the name itself was a symbolic link to it. A save follows only
// a link that was there then.
struct DiskStamp {
  FileStamp file;
  bool link = false;
  friend bool operator==(const DiskStamp&, const DiskStamp&) = default;
};
std::optional<DiskStamp> disk_stamp(const std::filesystem::path& path);

// How what the name leads to now stands against the stamp.
enum class DiskChange : std::uint8_t {
  // The file stamped; or none known, the file gone (it holds nothing a save
  // would lose) or a folder in its place (no save replaces one: it fails).
  None,
  // Another file, or the same one written since, reached the way it was.
  Rewritten,
  // The name is a symbolic link now and was none.
  NowALink,
  // The name leads onto another file system than the file stamped.
  OtherFileSystem,
  // A named pipe, a device or a socket, where a save would put a file.
  NotAFile,
};
struct DiskDifference {
  DiskChange change = DiskChange::None;
  // Where the name leads now, its links followed as far as they go.
  std::filesystem::path leads_to;
  // For NotAFile: "a named pipe", "a device" or "a socket".
  std::string_view kind;
};
DiskDifference disk_change(const std::optional<DiskStamp>& known, const std::filesystem::path& path);

}  // namespace brelva
