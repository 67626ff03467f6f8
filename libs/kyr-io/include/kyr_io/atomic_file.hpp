#pragma once
// Writing a file through a temporary file beside it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "kyr_io/error.hpp"

namespace kyr_io {

// Errors to inject at one step of the write, for tests: an errno value, 0 for none.
struct AtomicWriteFaults {
  int create = 0;
  int write = 0;
  int sync = 0;
  int rename = 0;
};

// A file's bytes as consecutive pieces, written in order.
using FilePieces = std::span<const std::span<const std::uint8_t>>;

// Writes the bytes to the temporary path exclusively (a stale file or link
// there is removed first, never followed), syncs them, renames the file over
// the target and syncs the directory. On failure the temporary file is
// removed and the target is untouched.
std::expected<void, IoError> write_file_atomically(std::span<const std::uint8_t> bytes,
                                                   const std::filesystem::path& target,
                                                   const std::filesystem::path& temporary,
                                                   const AtomicWriteFaults& faults = {});
// The same with the file given in pieces, which are never joined in memory.
std::expected<void, IoError> write_file_atomically(FilePieces pieces, const std::filesystem::path& target,
                                                   const std::filesystem::path& temporary,
                                                   const AtomicWriteFaults& faults = {});

// A file written as its bytes are made, with the same guarantees as
// write_file_atomically: the temporary file is created at the first write or
// at commit(), small writes are gathered into large ones, and the file is
// removed again unless commit() succeeds. An encoder that fails before its
// first byte therefore leaves nothing behind.
class AtomicFileWriter {
 public:
  AtomicFileWriter(std::filesystem::path target, std::filesystem::path temporary, const AtomicWriteFaults& faults = {});
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  std::expected<void, IoError> write(std::span<const std::uint8_t> bytes);
  // Writes what is gathered, syncs, renames over the target, syncs the folder.
  std::expected<void, IoError> commit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kyr_io
