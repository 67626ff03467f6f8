/*
 * Creates a nameless temporary file and reads, writes, cuts and measures it through a plain
 * descriptor that the caller owns and closes. Each read and write carries its own offset, so the
 * descriptor's file position is neither used nor moved. Offsets arrive as 64-bit unsigned values
 * and are checked against the range of off_t before each cast.
 */
#include "temp_file.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <vector>

namespace kyr_doc {

namespace {

std::string error_text(int error) { return std::system_category().message(error); }

// An empty TMPDIR counts as unset, so the result is not empty and its last character may be
// inspected.
std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

}  // namespace

std::expected<int, std::string> create_anonymous_temp_file() {
  const std::string dir = temp_directory();
  std::string path = dir;
  if (path.back() != '/') path += '/';
  path += "brelva-history-XXXXXX";
  // mkostemp overwrites the six X characters in place, so it needs a writable, zero-terminated
  // copy of the path.
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(dir + ": " + error_text(errno));
  if (unlink(name.data()) != 0) {
    // A file that stays in the directory would outlive a crash: give it up.
    const int error = errno;
    close(fd);
    return std::unexpected(dir + ": " + error_text(error));
  }
  return fd;
}

// On an error, part of the bytes may already be in the file. Empty input succeeds without touching
// it.
std::expected<void, std::string> write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  constexpr std::uint64_t max_offset = std::numeric_limits<off_t>::max();
  while (!bytes.empty()) {
    // Compared by subtraction, because offset plus size could wrap around.
    if (offset > max_offset - bytes.size()) return std::unexpected(error_text(EFBIG));
    const ssize_t written = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    // No progress and no error would otherwise repeat this loop forever.
    if (written == 0) return std::unexpected(error_text(EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

bool read_exact_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
  constexpr std::uint64_t max_offset = std::numeric_limits<off_t>::max();
  while (!out.empty()) {
    if (offset > max_offset - out.size()) return false;
    const ssize_t got = pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Zero means the end of the file came before out was full.
    if (got == 0) return false;
    out = out.subspan(static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool truncate_file(int fd, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  while (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::optional<std::uint64_t> free_space(int fd) {
  struct statvfs system {};
  if (fstatvfs(fd, &system) != 0) return std::nullopt;
  // f_bavail counts units of f_frsize, so their product is in bytes.
  const std::uint64_t blocks = system.f_bavail;
  const std::uint64_t block_size = system.f_frsize;
  // A product beyond 64 bits is reported as the largest value instead of wrapping to a small one.
  if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * block_size;
}

void close_file(int fd) { close(fd); }

}  // namespace kyr_doc
