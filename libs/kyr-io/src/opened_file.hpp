#pragma once
// A file opened for reading where it lies, for readers that take only the
// parts of it they need.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

namespace kyr_io {

// A regular file open for reading, closed with this; its size when opened.
struct OpenedFile {
  int fd = -1;
  std::uint64_t size = 0;
  OpenedFile() = default;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether the path could be opened as a regular file.
inline bool open_regular_file(const std::filesystem::path& path, OpenedFile& file) {
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return false;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  file.size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

}  // namespace kyr_io
