#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.hpp"

#include "kyr_settings/store.hpp"

using namespace kyr_settings;
using kyr_settings_test::TempFolder;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(KeyValueStore, MissingKeyThenSetAndReplace) {
  TempFolder folder;
  KeyValueStore store(folder.path() / "brelva");
  EXPECT_EQ(store.get("brelva.settings").value(), std::nullopt);
  ASSERT_TRUE(store.set("brelva.settings", "(a:1)"));
  EXPECT_EQ(store.get("brelva.settings").value(), "(a:1)");
  ASSERT_TRUE(store.set("brelva.settings", ""));
  EXPECT_EQ(store.get("brelva.settings").value(), "");
  // No temporary file stays behind.
  EXPECT_EQ(files_in(store.folder()), std::vector<fs::path>{"brelva.settings"});
}

// The records are saved every half minute whether they changed or not: a
// text already in place is not written again, but one that went is.
TEST(KeyValueStore, UnchangedTextIsWrittenOnlyWhenItIsNotInPlace) {
  TempFolder folder;
  KeyValueStore store(folder.path() / "brelva");
  int writes = 0;
  store.set_before_rename_hook([&](const fs::path&) { ++writes; });
  const auto set = [&](std::string_view text) {
    ASSERT_TRUE(store.set("brelva.settings", text));
    EXPECT_EQ(store.get("brelva.settings").value(), text);
  };
  set("(a:1)");
  set("(a:1)");
  EXPECT_EQ(writes, 1);
  set("(a:2)");
  set("(a:1)");
  EXPECT_EQ(writes, 3);
  // Removed, replaced by a text of another length, or set aside by the store: written again.
  fs::remove(store.folder() / "brelva.settings");
  set("(a:1)");
  {
    std::ofstream other(store.folder() / "brelva.settings");
    other << "(a:1, b:2)";
  }
  set("(a:1)");
  ASSERT_TRUE(store.move_aside("brelva.settings"));
  set("(a:1)");
  EXPECT_EQ(writes, 6);
}

// The editor's records are written by the store's own thread: `set` returns
// while the disk is busy, the last text of a key wins, a failure is told
// once the write is done, and the store's end writes what it was handed.
TEST(KeyValueStore, WritesOnItsThreadReturnAtOnceKeepTheLastTextAndEndWithTheStore) {
  TempFolder folder;
  {
    KeyValueStore store(folder.path() / "brelva");
    store.write_in_background();
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
    std::vector<std::string> renamed;
    store.set_before_rename_hook([&](const fs::path& temporary) {
      std::unique_lock lock(mutex);
      std::ifstream file(temporary);
      renamed.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      held = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    });
    ASSERT_TRUE(store.set("brelva.settings", "(a:1)"));
    {
      // The first write is held before its rename, and `set` still returns.
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return held; });
    }
    ASSERT_TRUE(store.set("brelva.settings", "(a:2)"));
    ASSERT_TRUE(store.set("brelva.window", "(w:1)"));
    ASSERT_TRUE(store.set("brelva.settings", "(a:3)"));
    EXPECT_FALSE(store.set("../outside", "x"));
    EXPECT_EQ(store.get("brelva.settings").value(), std::nullopt);
    {
      const std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    store.flush();
    EXPECT_EQ((std::vector<std::string>{"(a:1)", "(a:3)", "(w:1)"}), renamed);
    EXPECT_EQ(store.get("brelva.settings").value(), "(a:3)");
    EXPECT_FALSE(store.take_write_failure().has_value());
    store.set_before_rename_hook({});
    ASSERT_TRUE(store.set("brelva.window", "(w:2)"));
  }
  EXPECT_EQ(KeyValueStore(folder.path() / "brelva").get("brelva.window").value(), "(w:2)");

  // A folder that cannot be made: the failure shows once the write is done.
  std::ofstream(folder.path() / "file") << "x";
  KeyValueStore blocked(folder.path() / "file" / "brelva");
  blocked.write_in_background();
  EXPECT_TRUE(blocked.set("brelva.settings", "(a:1)"));
  blocked.flush();
  EXPECT_TRUE(blocked.take_write_failure().has_value());
}

TEST(KeyValueStore, KeysCannotLeaveTheFolder) {
  TempFolder folder;
  KeyValueStore store(folder.path());
  for (const std::string_view key : {"", "../x", "a/b", ".hidden", ".."}) {
    EXPECT_FALSE(store.set(key, "x")) << key;
    EXPECT_FALSE(store.get(key)) << key;
  }
}

// A home that is unset or relative would put the records nowhere or under
// the folder the editor was started from: the password database's is used.
TEST(KeyValueStore, FoldersAreAlwaysAbsolute) {
  // A user the password database does not know has no home but $HOME.
  const passwd* user = ::getpwuid(::getuid());
  const std::optional<fs::path> known =
      user && user->pw_dir && user->pw_dir[0] == '/' ? std::optional<fs::path>(user->pw_dir) : std::nullopt;
  const auto database = [&](const char* under) { return known ? std::optional<fs::path>(*known / under) : std::nullopt; };
  struct Case {
    const char* xdg_config;
    const char* xdg_cache;
    const char* home;
    std::optional<fs::path> config;
    std::optional<fs::path> cache;
  } const cases[] = {
      {"/tmp/xdg-config", "/tmp/xdg-cache", "/home/someone", "/tmp/xdg-config/brelva", "/tmp/xdg-cache/brelva"},
      {"relative/config", "relative/cache", "/home/someone", "/home/someone/.config/brelva",
       "/home/someone/.cache/brelva"},
      {nullptr, nullptr, "/home/someone", "/home/someone/.config/brelva", "/home/someone/.cache/brelva"},
      {nullptr, nullptr, nullptr, database(".config/brelva"), database(".cache/brelva")},
      {nullptr, nullptr, "", database(".config/brelva"), database(".cache/brelva")},
      {nullptr, nullptr, "home/someone", database(".config/brelva"), database(".cache/brelva")},
      {"/tmp/xdg-config", nullptr, nullptr, "/tmp/xdg-config/brelva", database(".cache/brelva")},
  };
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  const auto set = [](const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  };
  for (const Case& c : cases) {
    set("XDG_CONFIG_HOME", c.xdg_config);
    set("XDG_CACHE_HOME", c.xdg_cache);
    set("HOME", c.home);
    const std::string shown = fmt::format("HOME={}", c.home ? c.home : "(unset)");
    EXPECT_EQ(KeyValueStore::default_folder(), c.config) << shown;
    EXPECT_EQ(cache_folder(), c.cache) << shown;
  }
  for (const auto& [name, value] : saved) set(name, value ? value->c_str() : nullptr);
}

namespace {

// Runs `check` in a child process without the rights of root, which no
// permission bits bind: as root (CI) the child takes the ids of "nobody".
bool in_unprivileged_child(const std::function<bool()>& check) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0))
      ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The start finds out whether the folder takes writes, and what it holds
// still reads: a read-only folder keeps its records, and a file standing
// where the folder belongs holds none (nothing to call unreadable).
TEST(KeyValueStore, CheckWritableSaysWhyAndReadingStillWorks) {
  TempFolder folder;
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  const fs::path writable = folder.path() / "writable";
  const fs::path read_only = folder.path() / "read-only";
  const fs::path file = folder.path() / "a-file";
  ASSERT_TRUE(KeyValueStore(read_only).set("brelva.settings", "(pen_width:3.0)"));
  fs::permissions(read_only / "brelva.settings", fs::perms::owner_read | fs::perms::others_read);
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
  std::ofstream(file) << "x";
  fs::create_directory(writable);
  fs::permissions(writable, fs::perms::all);
  struct Case {
    fs::path folder;
    std::optional<std::string> why;  // none: writable
    std::optional<std::string> stored;
  } const cases[] = {
      {writable, std::nullopt, std::nullopt},
      {writable / "missing" / "brelva", std::nullopt, std::nullopt},
      {read_only, "Permission denied", "(pen_width:3.0)"},
      {file / "brelva", "Not a directory", std::nullopt},
  };
  for (const Case& c : cases) {
    const bool as_expected = in_unprivileged_child([&] {
      KeyValueStore store(c.folder);
      const auto writable = store.check_writable();
      const auto stored = store.get("brelva.settings");
      return (c.why ? !writable && writable.error().message() == *c.why : bool(writable)) && stored &&
             *stored == c.stored;
    });
    EXPECT_TRUE(as_expected) << c.folder;
  }
  // The look leaves nothing behind, and makes no missing folder.
  EXPECT_EQ(files_in(writable), std::vector<fs::path>{});
}
// The process dies after the new text is flushed to its temporary file but before the
// rename: the old value must still be there, whole.
TEST(KeyValueStoreDeathTest, WriteInterruptedBeforeRenameKeepsOldFile) {
  TempFolder folder;
  KeyValueStore store(folder.path());
  const std::string old_text(100000, 'o');
  ASSERT_TRUE(store.set("brelva.brushes", old_text));
  EXPECT_EXIT(
      {
        store.set_before_rename_hook([](const fs::path&) { std::_Exit(3); });
        (void)store.set("brelva.brushes", std::string(200000, 'n'));
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EQ(store.get("brelva.brushes").value(), old_text);
  // The killed write left its temporary file; the next start removes it.
  ASSERT_EQ(files_in(folder.path()).size(), 2u);
  EXPECT_EQ(KeyValueStore(folder.path()).remove_stale_temporaries(), 1u);
  EXPECT_EQ(files_in(folder.path()), std::vector<fs::path>{"brelva.brushes"});
  // The next write goes through and replaces it.
  ASSERT_TRUE(store.set("brelva.brushes", "[]"));
  EXPECT_EQ(store.get("brelva.brushes").value(), "[]");
}

// Only the store's own leftovers go: names of its pattern, regular files,
// directly in its folder, and none that a write still holds.
TEST(KeyValueStore, RemovesOnlyItsOwnStaleTemporaryFiles) {
  TempFolder folder;
  const fs::path dir = folder.path() / "brelva";
  fs::create_directories(dir / "sub");
  const auto touch = [](const fs::path& path) { std::ofstream(path) << "x"; };
  KeyValueStore store(dir);
  // A write in progress in another run: its temporary file is locked and stays.
  store.set_before_rename_hook([&](const fs::path& temporary) {
    EXPECT_EQ(KeyValueStore(dir).remove_stale_temporaries(), 0u);
    EXPECT_TRUE(fs::exists(temporary));
  });
  ASSERT_TRUE(store.set("brelva.window", "()"));
  store.set_before_rename_hook({});

  for (const char* name : {".brelva.brushes.tmp-Ab3xYz", ".brelva.settings.tmp-000000"}) touch(dir / name);

  // Not six characters, not letters and digits, no key, a record, no leading
  // dot, and an image save's temporary file beside the user's files.
  for (const char* name : {".brelva.plugins.tmp-abc", ".brelva.plugins.tmp-ab_def", ".tmp-abcdef", "brelva.brushes",
                           "brelva.brushes.tmp-abcdef", "photo.png.brelva-tmp", ".photo.png.brelva-tmp-Ab3dE9"}) {
    touch(dir / name);
  }
  // The pattern in a subfolder and beside the folder, as a directory and as a link.
  touch(dir / "sub" / ".brelva.brushes.tmp-AAAAAA");
  touch(folder.path() / ".brelva.brushes.tmp-BBBBBB");
  fs::create_directory(dir / ".brelva.tags.tmp-DDDDDD");
  touch(dir / "link-target");
  fs::create_symlink(dir / "link-target", dir / ".brelva.tags.tmp-LLLLLL");

  EXPECT_EQ(store.remove_stale_temporaries(), 2u);
  EXPECT_EQ(files_in(dir),
            (std::vector<fs::path>{".brelva.plugins.tmp-ab_def", ".brelva.plugins.tmp-abc", ".brelva.tags.tmp-DDDDDD",
                                   ".brelva.tags.tmp-LLLLLL", ".photo.png.brelva-tmp-Ab3dE9", ".tmp-abcdef",
                                   "brelva.brushes", "brelva.brushes.tmp-abcdef", "brelva.window", "link-target",
                                   "photo.png.brelva-tmp", "sub"}));
  EXPECT_TRUE(fs::exists(dir / "sub" / ".brelva.brushes.tmp-AAAAAA"));
  EXPECT_TRUE(fs::exists(folder.path() / ".brelva.brushes.tmp-BBBBBB"));
  // A missing folder has nothing to remove.
  EXPECT_EQ(KeyValueStore(folder.path() / "missing").remove_stale_temporaries(), 0u);
}

// A few copies are kept, the newest, and a huge one only as far as a record
// may reach: copies set aside at each start must not fill the disk.
TEST(KeyValueStore, MoveAsideNeverOverwritesAndKeepsAFewBoundedCopies) {
  TempFolder folder;
  KeyValueStore store(folder.path());
  std::vector<fs::path> moved;
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(store.set("brelva.brushes", fmt::format("text {}", i)));
    const auto copy = store.move_aside("brelva.brushes");
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->cut);
    EXPECT_TRUE(copy->path.filename().string().starts_with("brelva.brushes.unreadable-"));
    moved.push_back(copy->path);
  }
  EXPECT_EQ(store.get("brelva.brushes").value(), std::nullopt);
  EXPECT_EQ(folder.set_aside("brelva.brushes"), (std::vector<std::string>{"text 3", "text 4", "text 5"}));
  EXPECT_EQ(std::set<fs::path>(moved.begin(), moved.end()).size(), 5u);

  const fs::path huge = folder.path() / "brelva.settings";
  std::ofstream(huge) << "(pen_width:3.0)";
  fs::resize_file(huge, std::uint64_t{1} << 30);
  const auto cut = store.move_aside("brelva.settings");
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->cut);
  EXPECT_EQ(fs::file_size(cut->path), kMaxRecordBytes);
}
TEST(KeyValueStore, SaveEntryKeepsOldTextWhenWriterFailed) {
  TempFolder folder;
  KeyValueStore store(folder.path());
  ASSERT_TRUE(store.set("brelva.settings", "old"));
  EXPECT_FALSE(save_entry(store, "brelva.settings", std::unexpected(SettingsError{"a text is not valid UTF-8"})));
  EXPECT_EQ(store.get("brelva.settings").value(), "old");
  EXPECT_TRUE(save_entry(store, "brelva.settings", std::string("new")));
  EXPECT_EQ(store.get("brelva.settings").value(), "new");
}

// An entry the store cannot give back counts as unreadable: a folder in its
// place, or a pipe or a device, which must hold up neither the open nor the read.
TEST(KeyValueStore, EntryThatCannotBeReadIsReported) {
  TempFolder folder;
  KeyValueStore store(folder.path());
  const auto read = [](std::string_view) -> EntryRead { return true; };
  fs::create_directories(folder.path() / "brelva.brush-tags" / "inside");
  Notices notices;
  EXPECT_FALSE(read_entry(store, "brelva.brush-tags", "brush tags", notices, read));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices.front().starts_with("Brelva could not read its stored brush tags: it cannot be read: Is a "
                                          "directory."))
      << notices.front();
  EXPECT_TRUE(fs::exists(folder.path() / "brelva.brush-tags" / "inside"));

  ASSERT_EQ(::mkfifo((folder.path() / "brelva.recent").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder.path() / "brelva.brushes");
  for (const char* key : {"brelva.recent", "brelva.brushes"}) {
    const auto text = store.get(key);
    ASSERT_FALSE(text) << key;
    EXPECT_EQ(text.error().message(), "it is not a regular file");
    EXPECT_FALSE(read_entry(store, key, "records", notices, read));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path() / key))) << key << " was not set aside";
  }
  EXPECT_EQ(notices.size(), 3u);
}
