// The comparison a save makes before writing over an image's own file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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

TEST(FileStamp, AnotherFileOrANewWriteIsAChangeAndAFileGoneIsNot) {
  const fs::path folder = fs::temp_directory_path() / ("brelva_stamp_" + std::to_string(::getpid()));
  const fs::path path = folder / "pic.png";
  const struct {
    const char* what;
    std::function<void()> change;
    bool changed;
  } cases[] = {
      {"left alone", [] {}, false},
      {"a byte appended", [&] { std::ofstream(path, std::ios::binary | std::ios::app) << "x"; }, true},
      // Another program rewriting it in place: same size, same file, a new time.
      {"rewritten in place",
       [&] {
         struct timespec when = modified_of(path);
         write_text(path, "BBBB");
         ++when.tv_sec;
         set_modified(path, when);
       },
       true},
      // Only the identity tells: same size and time, another file (a move, another editor's save).
      {"another file moved over it",
       [&] {
         write_text(folder / "theirs.png", "AAAA");
         set_modified(folder / "theirs.png", modified_of(path));
         fs::rename(folder / "theirs.png", path);
       },
       true},
      {"removed", [&] { fs::remove(path); }, false},
      {"a folder in its place",
       [&] {
         fs::remove(path);
         fs::create_directory(path);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    write_text(path, "AAAA");
    const std::optional<FileStamp> read = file_stamp(path);
    ASSERT_TRUE(read);
    c.change();
    EXPECT_EQ(changed_on_disk(read, path), c.changed);
  }
  // Nothing known to compare with: never a change.
  EXPECT_FALSE(changed_on_disk(std::nullopt, path));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace brelva
