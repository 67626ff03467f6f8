#pragma once
// Writing a file through a temporary file beside it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "kyr_io/error.hpp"

namespace kyr_io {

// Errors to inject at one step of the write, for tests: an errno value, 0 for none.
struct AtomicWriteFaults {
  int create = 0;
  int write = 0;
  int sync = 0;
  int rename = 0;
};

// What a write does with a symbolic link at the target's own name: writes the
// file it leads to and keeps the link, or replaces the link itself with the
// new file and leaves what it led to alone.
enum class LinkAtName : std::uint8_t { Follow, Replace };

// A file's bytes as consecutive pieces, written in order.
using FilePieces = std::span<const std::span<const std::uint8_t>>;

// Writes the bytes to a temporary file of a name of its own beside the file
// the target names, syncs them, renames the file over it and syncs the folder.
// On failure the temporary file is removed and the target is untouched.
//
// What the path is stays as it was: through a symbolic link the file it names
// is replaced and the link kept (with LinkAtName::Replace, a link at the
// target's own name is replaced instead), and a replaced file's permission
// bits (and owner and group, where the system permits) pass to the new one. A file of
// several hard links is replaced under the saved name only, since only a
// rename keeps the old file whole until the new one is: the other names keep
// the file from before.
//
// The temporary file is ".<name>.brelva-tmp-XXXXXX" and locked while it is
// written; every write first removes those in its folder that killed writes
// left behind (remove_leftover_temporaries).
std::expected<void, IoError> write_file_atomically(std::span<const std::uint8_t> bytes,
                                                   const std::filesystem::path& target,
                                                   const AtomicWriteFaults& faults = {},
                                                   LinkAtName at_link = LinkAtName::Follow);
// The same with the file given in pieces, which are never joined in memory.
std::expected<void, IoError> write_file_atomically(FilePieces pieces, const std::filesystem::path& target,
                                                   const AtomicWriteFaults& faults = {},
                                                   LinkAtName at_link = LinkAtName::Follow);

// The folder a write of the target makes its temporary file in (that of the
// file the target's symbolic links lead to, unless a link at its name is replaced) and why no file can be made
// there: a read-only file system, a folder without write permission for this
// user, a folder that is gone. Root's writes pass every permission, so only
// what stops root too is told for it. None when a file can be made there as
// far as the system says beforehand; the write may still fail.
struct UnwritableFolder {
  std::filesystem::path folder;
  IoError error;
};
std::optional<UnwritableFolder> folder_refusing_write(const std::filesystem::path& target,
                                                     LinkAtName at_link = LinkAtName::Follow);

// Whether the name is one of the temporary files that writes of the target named
// `target_name` make (or made under the fixed name that earlier versions used).
bool is_temporary_of(std::string_view name, std::string_view target_name);

// Removes the temporary files of killed writes of any target in the folder,
// the one rule for every save and open: only ".<name>.brelva-tmp-XXXXXX"
// regular files of this user that no one holds locked, so a write still
// running keeps its own; on a file system that keeps no locks, only those no
// write has touched for kUnlockedLeftoverAge. A save of `saved_name` also
// takes the fixed name earlier versions gave its own temporary file, which no
// lock speaks for. Returns how many.
std::size_t remove_leftover_temporaries(const std::filesystem::path& folder, std::string_view saved_name = {});

// A file written as its bytes are made, with the same guarantees as
// write_file_atomically: the temporary file is created at the first write or
// at commit(), small writes are gathered into large ones, and the file is
// removed again unless commit() succeeds. An encoder that fails before its
// first byte therefore leaves nothing behind.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path target, const AtomicWriteFaults& faults = {},
                            LinkAtName at_link = LinkAtName::Follow);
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
