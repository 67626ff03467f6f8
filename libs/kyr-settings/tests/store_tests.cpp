#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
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

TEST(KeyValueStore, DefaultFolderFollowsXdg) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old_xdg ? old_xdg : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
  EXPECT_EQ(KeyValueStore::default_folder(), fs::path("/tmp/xdg-test/brelva"));
  ::setenv("XDG_CONFIG_HOME", "relative/path", 1);  // not absolute: ignored
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(KeyValueStore::default_folder(), fs::path("/home/someone/.config/brelva"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(KeyValueStore::default_folder(), fs::path("/home/someone/.config/brelva"));
  if (old_xdg) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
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

TEST(KeyValueStore, MoveAsideNeverOverwrites) {
  TempFolder folder;
  KeyValueStore store(folder.path());
  ASSERT_TRUE(store.set("brelva.brushes", "first"));
  const auto first = store.move_aside("brelva.brushes");
  ASSERT_TRUE(first);
  EXPECT_EQ(store.get("brelva.brushes").value(), std::nullopt);
  ASSERT_TRUE(store.set("brelva.brushes", "second"));
  const auto second = store.move_aside("brelva.brushes");
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  std::ifstream a(*first), b(*second);
  std::string text_a, text_b;
  std::getline(a, text_a);
  std::getline(b, text_b);
  EXPECT_EQ(text_a, "first");
  EXPECT_EQ(text_b, "second");
  EXPECT_TRUE(first->filename().string().starts_with("brelva.brushes.unreadable-"));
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
  fs::create_directories(folder.path() / "brelva.brush-tags" / "inside");
  Notices notices;
  EXPECT_EQ(stored_text(store, "brelva.brush-tags", "brush tags", notices), std::nullopt);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices.front().find("brush tags"), std::string::npos);
  EXPECT_TRUE(fs::exists(folder.path() / "brelva.brush-tags" / "inside"));

  ASSERT_EQ(::mkfifo((folder.path() / "brelva.recent").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder.path() / "brelva.brushes");
  for (const char* key : {"brelva.recent", "brelva.brushes"}) {
    const auto text = store.get(key);
    ASSERT_FALSE(text) << key;
    EXPECT_EQ(text.error().message(), (folder.path() / key).string() + " is not a regular file");
    EXPECT_EQ(stored_text(store, key, "records", notices), std::nullopt);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path() / key))) << key << " was not set aside";
  }
  EXPECT_EQ(notices.size(), 3u);
}
