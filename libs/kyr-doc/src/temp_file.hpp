#pragma once
// Anonymous temporary files and positional reads and writes on them: the small
// platform layer under the history's spill file.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace kyr_doc {

// A file created exclusively under a unique name in the temporary directory
// (TMPDIR, else /tmp; a relative TMPDIR is relative to the current directory),
// open for reading and writing and already removed from the directory, so it
// vanishes when closed, even after a crash. The error is a readable sentence
// fragment naming the directory.
std::expected<int, std::string> create_anonymous_temp_file();

// Writes all of bytes at offset, retrying interrupted and short writes.
std::expected<void, std::string> write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);

// Fills out from offset; false on an error or an early end of file.
bool read_exact_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset);

// Cuts the file to `size` bytes, giving the space after it back to the disk;
// false on an error.
bool truncate_file(int fd, std::uint64_t size);

// Bytes an unprivileged writer may still add to the file system that holds
// the file; none when the system will not say.
std::optional<std::uint64_t> free_space(int fd);

void close_file(int fd);

}  // namespace kyr_doc
