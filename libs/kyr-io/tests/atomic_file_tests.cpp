#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "atomic_file.hpp"
#include "io_test_support.hpp"

namespace kyr_io {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

struct stat status_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class AtomicFile : public testing::Test {
 protected:
  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> list;
    for (const auto& entry : fs::directory_iterator(folder)) list.push_back(entry.path().filename());
    std::sort(list.begin(), list.end());
    return list;
  }
  std::vector<std::string> names() const { return names(dir_.path()); }

  ScratchDir dir_;
};

// A replaced file's permission bits pass to the new one: a private picture
// stays private. A new file takes what the umask gives.
TEST_F(AtomicFile, KeepsThePermissionsOfTheReplacedFile) {
  const fs::path target = dir_ / "photo.png";
  for (const mode_t mode : {0600, 0640, 0755, 0444, 0604}) {
    SCOPED_TRACE(mode);
    test::write_file(target, bytes_of("old"));
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    ASSERT_TRUE(write_file_atomically(bytes_of("new"), target));
    EXPECT_EQ(test::read_file(target), bytes_of("new"));
    EXPECT_EQ(status_of(target).st_mode & 07777, mode);
  }
  const mode_t old_mask = ::umask(027);
  const auto fresh = write_file_atomically(bytes_of("new"), dir_ / "fresh.png");
  ::umask(old_mask);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(status_of(dir_ / "fresh.png").st_mode & 07777, 0640u);
  EXPECT_EQ(names(), (std::vector<std::string>{"fresh.png", "photo.png"}));
}

TEST_F(AtomicFile, KeepsTheOwnerOfTheReplacedFileWherePermitted) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const fs::path target = dir_ / "photo.png";
  test::write_file(target, bytes_of("old"));
  ASSERT_EQ(::chown(target.c_str(), 4321, 8765), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(write_file_atomically(bytes_of("new"), target));
  const struct stat st = status_of(target);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Through a symbolic link (or a chain of them, absolute or relative) the save
// replaces the file the link names, beside that file, and the links stay.
TEST_F(AtomicFile, WritesThroughSymbolicLinksToTheFileTheyName) {
  fs::create_directory(dir_ / "pictures");
  const fs::path real = dir_ / "pictures" / "real.png";
  test::write_file(real, bytes_of("old"));
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  fs::create_symlink("pictures/real.png", dir_ / "relative.png");
  fs::create_symlink(dir_ / "relative.png", dir_ / "chain.png");
  for (const char* name : {"relative.png", "chain.png"}) {
    SCOPED_TRACE(name);
    const std::string text = std::string("new through ") + name;
    ASSERT_TRUE(write_file_atomically(bytes_of(text), dir_ / name));
    EXPECT_EQ(test::read_file(real), bytes_of(text));
    EXPECT_EQ(status_of(real).st_mode & 07777, 0600u);
    EXPECT_TRUE(fs::is_symlink(dir_ / "relative.png"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "chain.png"));
    EXPECT_EQ(fs::read_symlink(dir_ / "relative.png"), "pictures/real.png");
    EXPECT_EQ(names(dir_ / "pictures"), std::vector<std::string>{"real.png"});
  }
  // A link to a file not there yet makes that file.
  fs::create_symlink("pictures/later.png", dir_ / "later.png");
  ASSERT_TRUE(write_file_atomically(bytes_of("made"), dir_ / "later.png"));
  EXPECT_EQ(test::read_file(dir_ / "pictures" / "later.png"), bytes_of("made"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "later.png"));
  EXPECT_EQ(names(), (std::vector<std::string>{"chain.png", "later.png", "pictures", "relative.png"}));

  // Links that lead round in a circle are refused, and nothing is made.
  fs::create_symlink("loop-b.png", dir_ / "loop-a.png");
  fs::create_symlink("loop-a.png", dir_ / "loop-b.png");
  const auto looped = write_file_atomically(bytes_of("x"), dir_ / "loop-a.png");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().message(), "Too many levels of symbolic links");
  EXPECT_EQ(names().size(), 6u);
}

// Told to replace a link at the name, the write puts a regular file of the
// new bytes there, with the umask's mode, and leaves what the link led to
// (a file, a folder, nothing) as it was; a plain file is replaced as ever.
TEST_F(AtomicFile, ReplacingTheLinkAtTheNameLeavesWhatItLedTo) {
  const fs::path secret = dir_ / "secret.txt", folder = dir_ / "folder";
  test::write_file(secret, bytes_of("not a picture"));
  ASSERT_EQ(::chmod(secret.c_str(), 0604), 0);
  fs::create_directory(folder);
  const struct {
    const char* name;
    fs::path leads_to;
  } cases[] = {{"to-file.png", secret}, {"to-folder.png", folder}, {"dangling.png", dir_ / "gone" / "x.png"}};
  const mode_t old_mask = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_ / c.name;
    fs::create_symlink(c.leads_to, target);
    ASSERT_FALSE(folder_refusing_write(target, LinkAtName::Replace));
    ASSERT_TRUE(write_file_atomically(bytes_of("picture"), target, {}, LinkAtName::Replace));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(test::read_file(target), bytes_of("picture"));
    EXPECT_EQ(status_of(target).st_mode & 07777, 0644u);
  }
  ::umask(old_mask);
  EXPECT_EQ(test::read_file(secret), bytes_of("not a picture"));
  EXPECT_EQ(status_of(secret).st_mode & 07777, 0604u);
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_FALSE(fs::exists(dir_ / "gone"));

  const fs::path plain = dir_ / "plain.png";
  test::write_file(plain, bytes_of("old"));
  ASSERT_EQ(::chmod(plain.c_str(), 0600), 0);
  ASSERT_TRUE(write_file_atomically(bytes_of("new"), plain, {}, LinkAtName::Replace));
  EXPECT_EQ(test::read_file(plain), bytes_of("new"));
  EXPECT_EQ(status_of(plain).st_mode & 07777, 0600u);
}

// A rename is what keeps the old file whole until the new one is complete,
// so a file of several hard links is replaced under the saved name only:
// the other names keep the whole file from before, never a part of the new one.
TEST_F(AtomicFile, AFileOfSeveralHardLinksIsReplacedUnderTheSavedNameOnly) {
  const fs::path target = dir_ / "photo.png", other = dir_ / "other.png";
  test::write_file(target, bytes_of("old"));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  fs::create_hard_link(target, other);
  ASSERT_TRUE(write_file_atomically(bytes_of("new picture"), target));
  EXPECT_EQ(test::read_file(target), bytes_of("new picture"));
  EXPECT_EQ(test::read_file(other), bytes_of("old"));
  EXPECT_EQ(status_of(target).st_mode & 07777, 0640u);
  EXPECT_EQ(status_of(target).st_nlink, 1u);
  EXPECT_EQ(names(), (std::vector<std::string>{"other.png", "photo.png"}));
}

// Two saves of one path at once (two windows, two copies of the program)
// each write a file of their own: each commit puts its own complete file in
// place, never the other's unfinished one, and neither removes the other's.
TEST_F(AtomicFile, TwoSavesOfOnePathAtOnceEachPlaceTheirOwnWholeFile) {
  const fs::path target = dir_ / "photo.png";
  test::write_file(target, bytes_of("old"));
  // Large enough pieces to go to the files as they come.
  const std::vector<std::uint8_t> a1(700 << 10, 'a'), a2(600 << 10, 'A'), b1(800 << 10, 'b'), b2(500 << 10, 'B');
  const auto joined = [](const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y) {
    std::vector<std::uint8_t> whole(x);
    whole.insert(whole.end(), y.begin(), y.end());
    return whole;
  };
  AtomicFileWriter first(target), second(target);
  ASSERT_TRUE(first.write(a1));
  ASSERT_TRUE(second.write(b1));
  ASSERT_TRUE(first.write(a2));
  EXPECT_EQ(names().size(), 3u);
  ASSERT_TRUE(first.commit());
  EXPECT_EQ(test::read_file(target), joined(a1, a2));
  ASSERT_TRUE(second.write(b2));
  ASSERT_TRUE(second.commit());
  EXPECT_EQ(test::read_file(target), joined(b1, b2));
  EXPECT_EQ(names(), std::vector<std::string>{"photo.png"});
}

// A save removes what killed saves in its folder left, of its own target and
// of others: only files of the name pattern, only regular files of this user,
// and never one that a running save holds locked. The fixed name of earlier
// versions, which were not locked, goes only with its own target.
TEST_F(AtomicFile, ASaveRemovesTheLeftoversOfKilledSavesInItsFolder) {
  const fs::path target = dir_ / "photo.png";
  test::write_file(target, bytes_of("old"));
  for (const char* name : {".photo.png.brelva-tmp-Ab3dE9", ".photo.png.brelva-tmp-zzzzzz", "photo.png.brelva-tmp",
                           ".other.png.brelva-tmp-Ab3dE9"})
    test::write_file(dir_ / name, bytes_of("left by a killed save"));
  const std::vector<std::string> kept = {
      "other.png.brelva-tmp",           // an earlier version's, of another target
      "other.png.brelva-tmp-Ab3dE9",    // not hidden: not one of ours
      ".photo.png.brelva-tmp-Ab3dE",    // not of the pattern
      ".photo.png.brelva-tmp-Ab3dE9x",  // nor this
      ".photo.png.brelva-tmp-Ab3-E9",   // nor this
      ".photo.png.brelva-tmp-folder",   // a folder
      ".photo.png.brelva-tmp-linked",   // a link
      ".photo.png.brelva-tmp-locked",   // held by a running save
  };
  for (std::size_t i = 0; i < 5; ++i) test::write_file(dir_ / kept[i], bytes_of("not a leftover"));
  fs::create_directory(dir_ / kept[5]);
  fs::create_symlink("photo.png", dir_ / kept[6]);
  test::write_file(dir_ / kept[7], bytes_of("being written"));
  const int held = ::open((dir_ / kept[7]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  std::vector<std::string> expected = kept;
  if (::geteuid() == 0) {
    test::write_file(dir_ / ".photo.png.brelva-tmp-theirs", bytes_of("another user's"));
    ASSERT_EQ(::chown((dir_ / ".photo.png.brelva-tmp-theirs").c_str(), 4321, 4321), 0);
    expected.push_back(".photo.png.brelva-tmp-theirs");
  }

  ASSERT_TRUE(write_file_atomically(bytes_of("new"), target));
  ::close(held);
  EXPECT_EQ(test::read_file(target), bytes_of("new"));
  EXPECT_EQ(test::read_file(dir_ / kept[7]), bytes_of("being written"));
  expected.push_back("photo.png");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
}

// An open follows the rule a save does, less the one name only a save of its
// own target may take: the fixed name of earlier versions.
TEST_F(AtomicFile, AnOpenTakesTheLeftoversASaveWouldTake) {
  for (const char* name : {".photo.png.brelva-tmp-Ab3dE9", ".other.png.brelva-tmp-zzzzzz", "photo.png.brelva-tmp",
                           ".photo.png.brelva-tmp-locked"})
    test::write_file(dir_ / name, bytes_of("left"));
  const int held = ::open((dir_ / ".photo.png.brelva-tmp-locked").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(remove_leftover_temporaries(dir_.path()), 2u);
  EXPECT_EQ(names(), (std::vector<std::string>{".photo.png.brelva-tmp-locked", "photo.png.brelva-tmp"}));
  EXPECT_EQ(remove_leftover_temporaries(dir_.path(), "photo.png"), 1u);
  ::close(held);
  EXPECT_EQ(names(), std::vector<std::string>{".photo.png.brelva-tmp-locked"});
}

// The temporary name is longer than the target's: a name near the limit of
// the file system is cut in the temporary name, not refused.
TEST_F(AtomicFile, ATargetNameNearTheLimitStillSaves) {
  const fs::path target = dir_ / (std::string(250, 'n') + ".png");
  test::write_file(target, bytes_of("old"));
  test::write_file(dir_ / ("." + std::string(236, 'n') + ".brelva-tmp-Ab3dE9"), bytes_of("left"));
  ASSERT_TRUE(write_file_atomically(bytes_of("new"), target));
  EXPECT_EQ(test::read_file(target), bytes_of("new"));
  EXPECT_EQ(names(), std::vector<std::string>{target.filename()});
}

}  // namespace
}  // namespace kyr_io
