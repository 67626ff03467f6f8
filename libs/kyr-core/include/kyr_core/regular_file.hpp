#pragma once
// Every file the program takes from outside is read this one way: only a
// regular file, opened without waiting, and never more bytes than its reader
// can use. A named pipe or a device under a picture's name must neither hold
// the open up for good nor feed a read without end.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_core/function_ref.hpp"

namespace kyr_core {

// Why a file was not read.
struct FileReadError {
  enum class Kind : std::uint8_t {
    // The system refused the open or a read: `os_code` says why.
    System,
    // A named pipe, a device or a socket.
    NotRegular,
    // More than `limit` bytes.
    TooLarge,
  };
  Kind kind = Kind::System;
  int os_code = 0;
  std::uint64_t limit = 0;

  // The sentence about the file shown as `name`: "{name}: No such file or
  // directory", "{name} is not a regular file", "{name}: the file is larger
  // than 2 GiB and is not opened".
  std::string message(std::string_view name) const;
  friend bool operator==(const FileReadError&, const FileReadError&) = default;
};

// The system's description of an error number ("Permission denied").
std::string system_error_text(int code);

// A byte count as the user reads it: "2 GiB", "256 MiB", "64 KiB", "1000 bytes";
// a count not whole in its largest unit in tenths of it, rounded up ("85.4 MiB").
std::string byte_size_text(std::uint64_t bytes);

// A regular file open for reading, closed with this object.
class RegularFile {
 public:
  // Opens without blocking (cleared once the file is known to be regular)
  // and refuses whatever is not a regular file; a directory is the system's
  // EISDIR.
  static std::expected<RegularFile, FileReadError> open(const std::filesystem::path& path);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  // As they were when the file was opened.
  std::uint64_t size() const { return size_; }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

  // Reads from `offset` to the end of the file into the buffer that
  // `grow(n)` makes n bytes long, keeping the bytes it held, and returns the
  // data's new start. The file's length comes back, which may be less than
  // the buffer; more than `max_bytes` is TooLarge, found from the size
  // before any read when the file was that large already, and otherwise
  // after at most one byte past the bound.
  std::expected<std::size_t, FileReadError> read_to_end(std::size_t offset, std::uint64_t max_bytes,
                                                        FunctionRef<std::uint8_t*(std::size_t)> grow) const;

  // The whole file as a vector or a string of bytes.
  template <typename Buffer>
  std::expected<Buffer, FileReadError> read_all(std::uint64_t max_bytes) const {
    Buffer bytes;
    const auto filled = read_to_end(0, max_bytes, [&](std::size_t n) {
      bytes.resize(n);
      return reinterpret_cast<std::uint8_t*>(bytes.data());
    });
    if (!filled) return std::unexpected(filled.error());
    bytes.resize(*filled);
    return bytes;
  }

 private:
  RegularFile() = default;

  int fd_ = -1;
  std::uint64_t size_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Opens the path as a RegularFile and reads all of it, at most `max_bytes`.
std::expected<std::vector<std::uint8_t>, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                                          std::uint64_t max_bytes);
std::expected<std::string, FileReadError> read_regular_text(const std::filesystem::path& path,
                                                            std::uint64_t max_bytes);

}  // namespace kyr_core
