/*
 * Opens a path only if it names a regular file and reads it from a descriptor under a byte limit,
 * handing failures back as FileReadError values that message turns into text. RegularFile::open
 * records the size and identity of the opened file, and read_to_end later uses that size as its
 * first guess. The descriptor has one owner at a time: moves pass it on and the destructor closes
 * it.
 */
#include "kyr_core/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kyr_core {

std::string system_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  // Copied into a string here because text may point into buffer, which ends with this call.
  return text ? std::string(text) : fmt::format("Unknown error {}", code);
}

// The first loop takes the largest unit that divides the size exactly, so 1536 MiB stays "1536
// MiB" rather than becoming "1.5 GiB". Other sizes fall to the second loop: 1025 bytes gives 10 +
// (10 + 1023) / 1024 = 11 tenths, "1.1 KiB".
std::string byte_size_text(std::uint64_t bytes) {
  constexpr std::pair<int, std::string_view> units[] = {{30, "GiB"}, {20, "MiB"}, {10, "KiB"}};
  for (const auto& [shift, unit] : units) {
    const std::uint64_t one = std::uint64_t{1} << shift;
    if (bytes >= one && bytes % one == 0) return fmt::format("{} {}", bytes >> shift, unit);
  }
  for (const auto& [shift, unit] : units) {
    const std::uint64_t one = std::uint64_t{1} << shift;
    if (bytes < one) continue;
    // Tenths rounded up: a size past a bound of whole units never reads as the bound.
    const std::uint64_t tenths = bytes / one * 10 + ((bytes % one) * 10 + one - 1) / one;
    return tenths % 10 == 0 ? fmt::format("{} {}", tenths / 10, unit)
                            : fmt::format("{}.{} {}", tenths / 10, tenths % 10, unit);
  }
  return fmt::format("{} bytes", bytes);
}

std::string FileReadError::message(std::string_view name) const {
  switch (kind) {
    case Kind::System:
      break;
    case Kind::NotRegular:
      return fmt::format("{} is not a regular file", name);
    case Kind::TooLarge:
      return fmt::format("{}: the file is larger than {} and is not opened", name, byte_size_text(limit));
  }
  return fmt::format("{}: {}", name, system_error_text(os_code));
}

namespace {

std::unexpected<FileReadError> system_error(int code) {
  return std::unexpected(FileReadError{FileReadError::Kind::System, code, 0});
}

}  // namespace

std::expected<RegularFile, FileReadError> RegularFile::open(const std::filesystem::path& path) {
  RegularFile file;
  // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
  file.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (file.fd_ < 0) return system_error(errno);
  struct stat info {};
  // Asking the descriptor, not the path, keeps the checks on the file actually opened even if the
  // path is replaced meanwhile. errno is read before the return destroys file, whose close could
  // change it.
  if (::fstat(file.fd_, &info) != 0) return system_error(errno);
  // A read-only open succeeds on a directory, so the error is supplied here.
  if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(FileReadError{FileReadError::Kind::NotRegular, 0, 0});
  // Only the open needed O_NONBLOCK; the other status flags are kept.
  const int flags = ::fcntl(file.fd_, F_GETFL);
  if (flags < 0 || ::fcntl(file.fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return system_error(errno);
  file.size_ = static_cast<std::uint64_t>(info.st_size);
  file.device_ = info.st_dev;
  file.inode_ = info.st_ino;
  return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), device_(other.device_), inode_(other.inode_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  // Without this test, a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

// offset is both the file position and the buffer position, so the result counts the bytes before
// it too. grow must keep the bytes already filled, since reading continues after them in the
// buffer it returns.
std::expected<std::size_t, FileReadError> RegularFile::read_to_end(std::size_t offset, std::uint64_t max_bytes,
                                                                   FunctionRef<std::uint8_t*(std::size_t)> grow) const {
  const auto too_large = [&] { return std::unexpected(FileReadError{FileReadError::Kind::TooLarge, 0, max_bytes}); };
  if (size_ > max_bytes || offset > max_bytes) return too_large();
  // One byte past the size the file had tells whether it grew since; a file
  // of the system's that states no size is read in doubling steps.
  const std::uint64_t bound = std::min<std::uint64_t>(max_bytes, UINT64_MAX - 1) + 1;
  std::size_t filled = offset;
  // With size 100 and limit 1000, capacity is 101: one read can fill 100 bytes and the next finds
  // the end without growing. If the spare byte fills, capacity becomes min(101 * 2 + 4096, 1001) =
  // 1001.
  auto capacity = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(offset, size_) + 1, bound));
  std::uint8_t* data = grow(capacity);
  for (;;) {
    if (filled == capacity) {
      // A full buffer at bound already holds more than max_bytes.
      if (capacity >= bound) return too_large();
      capacity = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{capacity} * 2 + 4096, bound));
      data = grow(capacity);
    }
    const ssize_t n = ::pread(fd_, data + filled, capacity - filled, static_cast<off_t>(filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    // Short reads just loop again; only zero marks the end.
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > max_bytes) return too_large();
  return filled;
}

std::expected<std::vector<std::uint8_t>, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                                          std::uint64_t max_bytes) {
  auto file = RegularFile::open(path);
  if (!file) return std::unexpected(file.error());
  return file->read_all<std::vector<std::uint8_t>>(max_bytes);
}

std::expected<std::string, FileReadError> read_regular_text(const std::filesystem::path& path,
                                                            std::uint64_t max_bytes) {
  auto file = RegularFile::open(path);
  if (!file) return std::unexpected(file.error());
  return file->read_all<std::string>(max_bytes);
}

}  // namespace kyr_core
