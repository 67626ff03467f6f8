#pragma once
// What the editor last saw of an image's file on disk, to notice before a save
// that another program, another editor or a move put something else there.

#include <cstdint>
#include <filesystem>
#include <optional>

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

// Whether a save over the path would replace a file other than the one the
// stamp describes. A file that is gone holds nothing a save would lose, a
// folder in its place no save replaces (the save fails on its own), and
// without a stamp there is nothing to compare: these count as unchanged.
bool changed_on_disk(const std::optional<FileStamp>& known, const std::filesystem::path& path);

}  // namespace brelva
