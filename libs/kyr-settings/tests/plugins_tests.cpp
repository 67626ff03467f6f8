/*
 * Checks how the list of installed plugins is stored as one line of text, read back and loaded at
 * startup. Reading works at two levels: a damaged record is dropped alone and reported through
 * ReadLosses, while text that is not a well-formed list fails as a whole. Loading reads the entry
 * from a KeyValueStore and hands each plugin to an install callback, whose refusals go to the log.
 * Losses from reading go to the user's notices instead, and the old text is set aside so that a
 * later save cannot destroy it.
 */
#include <unistd.h>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "temp_folder.hpp"

#include "kyr_core/log.hpp"
#include "kyr_settings/plugins.hpp"

using namespace kyr_settings;
using kyr_settings_test::TempFolder;
namespace fs = std::filesystem;

namespace {

// The manifest holds quotes, backslashes and line breaks and the shader a tab, so that every
// sample needs escaping when it is written. The id is the only part of the text that varies, so
// two samples with the same id have equal manifests.
StoredPlugin sample(std::string id, bool enabled = true) {
  StoredPlugin plugin;
  plugin.manifest = "id = \"" + id + "\"\nname = \"It's \\\"quoted\\\"\"\n";
  plugin.shader = "fn main() {\n\t// tab\n}\n";
  plugin.enabled = enabled;
  return plugin;
}

}  // namespace

TEST(StoredPlugins, WrittenOnOneLineAndReadBack) {
  StoredPlugin linked = sample("a.linked", false);
  linked.linked_folder = "/home/me/plugins/linked";
  const std::vector<StoredPlugin> plugins = {sample("a.one"), linked};
  const std::string text = write_stored_plugins(plugins).value();
  // The line breaks inside manifest and shader are written as escapes, so no raw one remains.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_TRUE(text.starts_with(
      R"~([(manifest:"id = \"a.one\"\nname = \"It\'s \\\"quoted\\\"\"\n",shader:"fn main() {\n\t// tab\n}\n",enabled:true),)~"))
      << text;
  EXPECT_NE(text.find(R"~(enabled:false,linked_folder:Some("/home/me/plugins/linked")))~"), std::string::npos);
  // A plugin without a linked folder leaves the field out altogether. Reading still accepts an
  // explicit None.
  EXPECT_EQ(text.find("None"), std::string::npos);
  EXPECT_EQ(read_stored_plugins(text).value(), plugins);
  EXPECT_EQ(write_stored_plugins({}).value(), "[]");
  EXPECT_TRUE(read_stored_plugins("[]").value().empty());
}

TEST(StoredPlugins, TolerantForms) {
  // Covers what a person may write by hand: a record name or none, fields in another order, an
  // unknown field with a nested value, raw strings and trailing commas.
  const auto read = read_stored_plugins(R"~([
    StoredPlugin(enabled: true, shader: "s", manifest: "m", linked_folder: None, extra: [1, (a: 2)],),
    (manifest: "m2", shader: r"s\2", enabled: false),
  ])~");
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].manifest, "m");
  EXPECT_FALSE((*read)[0].linked_folder);
  EXPECT_EQ((*read)[1].shader, "s\\2");
  EXPECT_FALSE((*read)[1].enabled);
}

// A plugin record that cannot be used is left out alone, named with why; the
// plugins beside it are kept.
TEST(StoredPlugins, DamagedPluginsAreLeftOutAlone) {
  // Each row pairs a damaged record with a part of the reason that must be reported for it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"~((manifest:"m",shader:"s"))~", "missing field `enabled`"},
      {R"~((shader:"s",enabled:true))~", "missing field `manifest`"},
      {R"~((manifest:"m",shader:"s",enabled:true,enabled:true))~", "duplicate field `enabled`"},
      {R"~((manifest:"m",shader:"s",enabled:1))~", "Expected a boolean"},
      {R"~((manifest:m,shader:"s",enabled:true))~", "Expected a string"},
      {R"~((manifest:"m",shader:"s",enabled:true,linked_folder:"x"))~", "Expected an option"},
      {R"~((manifest:"m",shader:"s",enabled:true,linked_folder:Some(1)))~", "Expected a string"},
      {R"~((manifest:"m",shader:"s",enabled:true,linked_folder:Some("")))~", "names no file"},
      {R"~((manifest:"m\xff",shader:"s",enabled:true))~", "not valid UTF-8"},
      {R"~(Plugin(manifest:"m",shader:"s",enabled:true))~", "Expected struct StoredPlugin"},
  };
  for (const auto& [plugin, message] : cases) {
    // A good record comes first, so the damaged one is "plugin 2": plugins are counted from 1 in
    // what the user sees.
    const std::string text = fmt::format(R"~([(manifest:"a",shader:"s",enabled:true),{}])~", plugin);
    ReadLosses losses;
    const auto read = read_stored_plugins(text, &losses);
    ASSERT_TRUE(read) << text;
    ASSERT_EQ(read->size(), 1u) << text;
    EXPECT_EQ((*read)[0].manifest, "a");
    EXPECT_EQ(losses.fields, std::vector<std::string>{"plugin 2"}) << text;
    ASSERT_EQ(losses.reasons.size(), 1u);
    EXPECT_NE(losses.reasons[0].find(message), std::string::npos) << losses.reasons[0];
  }
  // A shader past what the editor reads of a plugin's file is no plugin
  // either; one past the plugin rules' own limit, but within that, is kept.
  const std::string kept(std::size_t{256} << 10 | 1, 's');
  // The shift binds tighter than the bitwise or, so the shader has 262144 + 1 = 262145 bytes, one
  // past 256 KiB.
  EXPECT_EQ(read_stored_plugins(fmt::format(R"~([(manifest:"m",shader:"{}",enabled:true)])~", kept)).value().size(), 1u);
  ReadLosses losses;
  // One byte past 1 MiB, 1048577 in all. The record is dropped but the read succeeds with an empty
  // list.
  const std::string shader(std::size_t{1} << 20 | 1, 's');
  EXPECT_TRUE(read_stored_plugins(fmt::format(R"~([(manifest:"m",shader:"{}",enabled:true)])~", shader), &losses)
                  .value()
                  .empty());
  EXPECT_EQ(losses.fields, std::vector<std::string>{"plugin 1"});

  // Here the list itself is at fault, so the result is an error and no plugin is kept. An empty
  // expected message is found in any text, so the second row checks only that the text is refused.
  const std::pair<std::string_view, std::string_view> lists[] = {
      {R"~((manifest:"m",shader:"s",enabled:true))~", "Expected a sequence"},
      {R"~([(manifest:"m",shader:"s",enabled:true,x:[1,)])~", ""},
      {R"~([(manifest:"m",shader:"s",enabled:true)] x)~", "after the value"},
  };
  for (const auto& [text, message] : lists) {
    const auto read = read_stored_plugins(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().message().find(message), std::string::npos) << read.error().message();
  }
}

TEST(StoredPlugins, LinkedFolderOfAnyBytesReadsBack) {
  StoredPlugin plugin = sample("a.b");
  // These two bytes are not UTF-8. A folder is stored as bytes and must come back unchanged,
  // whereas the same kind of byte in a manifest makes the record unusable.
  plugin.linked_folder = fs::path("/tmp/\xff\xfe");
  const auto read = read_stored_plugins(write_stored_plugins({plugin}).value());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].linked_folder, plugin.linked_folder);
}

TEST(StoredPlugins, LoadInstallsInOrderAndLogsRefusals) {
  TempFolder folder;
  KeyValueStore store(folder.path());
  // The repeated id is stored without complaint. Duplicates are a matter for the install callback,
  // not for the stored list.
  ASSERT_TRUE(save_stored_plugins(store, {sample("a.x"), sample("a.x"), sample("a.y")}));
  std::vector<std::string> warnings;
  // The observer refers to the local list of warnings, so it has to be removed before this test
  // returns. Other levels and targets are filtered out to keep unrelated log lines from breaking
  // the comparison.
  kyr_core::set_log_observer([&](kyr_core::LogLevel level, std::string_view target, std::string_view message) {
    if (level == kyr_core::LogLevel::Warn && target == "brelva::plugins") warnings.emplace_back(message);
  });
  std::vector<std::string> installed;
  Notices notices;
  load_stored_plugins(
      store,
      [&](StoredPlugin plugin) -> std::expected<void, std::string> {
        // Refuses a manifest it has already seen. Of a.x, a.x and a.y, the second is refused and
        // the third must still be offered.
        for (const std::string& manifest : installed) {
          if (manifest == plugin.manifest) return std::unexpected(std::string("a plugin with this id is installed"));
        }
        installed.push_back(plugin.manifest);
        return {};
      },
      notices);
  kyr_core::set_log_observer({});
  EXPECT_EQ(installed.size(), 2u);
  EXPECT_EQ(warnings, std::vector<std::string>{"stored plugin skipped: a plugin with this id is installed"});
  // A refusal by the callback is only logged, since the stored text itself was read without loss.
  EXPECT_TRUE(notices.empty());
}

// An unreadable list is moved aside before anything can be saved over it.
TEST(StoredPlugins, UnreadableEntryIsSetAsideAndShownOnce) {
  TempFolder folder;
  KeyValueStore store(folder.path());
  // The list is well formed but its only record lacks the enabled field. That one loss is enough
  // for the whole text to be set aside.
  const std::string damaged = R"~([(manifest:"m",shader:"s")])~";
  ASSERT_TRUE(store.set(kPluginsKey, damaged));
  Notices notices;
  int installs = 0;
  auto install = [&](StoredPlugin) -> std::expected<void, std::string> {
    ++installs;
    return {};
  };
  load_stored_plugins(store, install, notices);
  EXPECT_EQ(installs, 0);
  ASSERT_EQ(notices.size(), 1u);
  // The load must come before this save. It has already moved the damaged text away, so saving an
  // empty list leaves that copy intact.
  ASSERT_TRUE(save_stored_plugins(store, {}));
  EXPECT_EQ(folder.set_aside(kPluginsKey), std::vector<std::string>{damaged});
  // The notice names the file the old text was kept in, so the user can find it.
  EXPECT_NE(notices.front().find("brelva.plugins.unreadable-"), std::string::npos);
  // The next start finds the saved list and says nothing.
  Notices later;
  load_stored_plugins(store, install, later);
  EXPECT_TRUE(later.empty());
}
