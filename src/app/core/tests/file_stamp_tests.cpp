// The comparison a save makes before writing over an image's own file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "app/core/file_stamp.hpp"

namespace brelva {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void set_modified(const fs::path& path, const struct timespec& when) {
  const struct timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct timespec modified_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mtim;
}

TEST(FileStamp, WhatTheNameLeadsToNowAgainstWhatWasRead) {
  const fs::path folder = fs::temp_directory_path() / ("brelva_stamp_" + std::to_string(::getpid()));
  const fs::path path = folder / "pic.png", secret = folder / "secret.txt";
  const struct {
    const char* what;
    std::function<void()> change;
    DiskChange expected;
    fs::path leads_to;
    std::string_view kind;
  } cases[] = {
      {"left alone", [] {}, DiskChange::None, {}, {}},
      {"a byte appended", [&] { std::ofstream(path, std::ios::binary | std::ios::app) << "x"; }, DiskChange::Rewritten,
       path, {}},
      // Another program rewriting it in place: same size, same file, a new time.
      {"rewritten in place",
       [&] {
         struct timespec when = modified_of(path);
         write_text(path, "BBBB");
         ++when.tv_sec;
         set_modified(path, when);
       },
       DiskChange::Rewritten, path, {}},
      // Only the identity tells: same size and time, another file (a move, another editor's save).
      {"another file moved over it",
       [&] {
         write_text(folder / "theirs.png", "AAAA");
         set_modified(folder / "theirs.png", modified_of(path));
         fs::rename(folder / "theirs.png", path);
       },
       DiskChange::Rewritten, path, {}},
      {"removed", [&] { fs::remove(path); }, DiskChange::None, {}, {}},
      {"a folder in its place",
       [&] {
         fs::remove(path);
         fs::create_directory(path);
       },
       DiskChange::None, {}, {}},
      {"a link to another file planted at the name",
       [&] {
         fs::remove(path);
         fs::create_symlink(secret, path);
       },
       DiskChange::NowALink, secret, {}},
      // Nothing behind it yet: a save through it would make a file there.
      {"a link to nothing planted at the name",
       [&] {
         fs::remove(path);
         fs::create_symlink(folder / "elsewhere" / "new.txt", path);
       },
       DiskChange::NowALink, folder / "elsewhere" / "new.txt", {}},
      {"a named pipe in its place",
       [&] {
         fs::remove(path);
         ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
       },
       DiskChange::NotAFile, path, "a named pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    write_text(secret, "keep");
    write_text(path, "AAAA");
    const std::optional<DiskStamp> read = disk_stamp(path);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->link);
    c.change();
    const DiskDifference difference = disk_change(read, path);
    EXPECT_EQ(difference.change, c.expected);
    if (c.expected == DiskChange::None) continue;
    EXPECT_EQ(difference.leads_to, fs::weakly_canonical(c.leads_to));
    EXPECT_EQ(difference.kind, c.kind);
  }
  // Nothing known to compare with: never a change.
  EXPECT_EQ(disk_change(std::nullopt, path).change, DiskChange::None);
  fs::remove_all(folder);
}

// A file read through a link was reached that way: the link is no change,
// the file behind it is compared as ever, and a link led elsewhere is
// another file.
TEST(FileStamp, ALinkThereWhenReadIsFollowed) {
  const fs::path folder = fs::temp_directory_path() / ("brelva_stamp_link_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path real = folder / "real.png", other = folder / "other.png", link = folder / "pic.png";
  write_text(real, "AAAA");
  write_text(other, "BBBB");
  fs::create_symlink(real, link);
  const std::optional<DiskStamp> read = disk_stamp(link);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->link);
  EXPECT_EQ(read->file, *file_stamp(real));
  EXPECT_EQ(disk_change(read, link).change, DiskChange::None);
  fs::remove(link);
  fs::create_symlink(other, link);
  EXPECT_EQ(disk_change(read, link).change, DiskChange::Rewritten);
  EXPECT_EQ(disk_change(read, link).leads_to, fs::weakly_canonical(other));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace brelva
