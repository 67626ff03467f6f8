#pragma once
// Temporary files under names of their own: each is "<prefix>" and six letters
// and digits (as mkostemp makes them), so two writes of one target never share
// a file, and each is locked while it is written, so the clean-up of files
// left by killed writes never takes one that a live write still makes.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "kyr_core/function_ref.hpp"

namespace kyr_io {

// A file made by create_unique_file. The lock lives on the open file, which
// both descriptors share: closing `fd` (to learn of late write errors) keeps
// the lock until `lock_fd` is closed too.
struct UniqueFile {
  std::filesystem::path path;
  int fd = -1;
  int lock_fd = -1;
};

// Creates a new file "<prefix>XXXXXX" in the folder for writing, exclusively
// and never through a link, with `mode` less the umask, and locks it. An
// errno value when no file could be made.
std::expected<UniqueFile, int> create_unique_file(const std::filesystem::path& folder, std::string_view prefix,
                                                  mode_t mode);

// Whether the name is `prefix` followed by the six letters and digits.
bool is_unique_name(std::string_view name, std::string_view prefix);
// Whether the name ends in `infix` followed by the six letters and digits.
bool ends_in_unique_tail(std::string_view name, std::string_view infix);

// Removes the files directly in the folder whose names `is_leftover` accepts,
// but only regular files (a link there is neither followed nor removed), only
// those this user owns, and only when no one holds their lock: a file that a
// running write still makes is left alone. Returns how many were removed.
std::size_t remove_leftover_files(const std::filesystem::path& folder,
                                  kyr_core::FunctionRef<bool(std::string_view name)> is_leftover);

// How long no write may have touched a leftover that no lock can speak for
// before it is taken for one: a running write touches its file at each piece.
inline constexpr std::chrono::seconds kUnlockedLeftoverAge{3600};

// What a name is to `remove_leftover_files`' second form.
enum class Leftover : std::uint8_t {
  No,
  // Made by a write that holds its lock: one while no one holds the lock, or,
  // on a file system that keeps no locks, once it is kUnlockedLeftoverAge old.
  Locked,
  // The caller knows that no write makes it now (unless one holds its lock).
  Now,
};
std::size_t remove_leftover_files(const std::filesystem::path& folder,
                                  kyr_core::FunctionRef<Leftover(std::string_view name)> kind);

}  // namespace kyr_io
