#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "app/core/paths.hpp"
#include "app/shell/shell.hpp"
#include "app/tests/fake_dialogs.hpp"
#include "app/tests/fake_toolkit.hpp"
#include "app/tools/tool_dispatch.hpp"
#include "kyr_brush/builtin_presets.hpp"
#include "kyr_core/log.hpp"
#include "kyr_settings/brushes.hpp"
#include "kyr_settings/plugins.hpp"
#include "kyr_settings/settings.hpp"

namespace brelva {
namespace {

namespace fs = std::filesystem;
using kyr_settings::KeyValueStore;

constexpr std::string_view keys[] = {"brelva.settings", "brelva.brushes", "brelva.brush-tags", "brelva.plugins",
                                     "brelva.window"};

kyr_settings::StoredPlugin plugin(std::string_view id, bool enabled = true) {
  return {fmt::format("id = \"{}\"\nname = \"Sample\"\nversion = \"1.0.0\"\n", id), "// shader", enabled, std::nullopt};
}

struct PersistedState : ::testing::Test {
  fs::path folder;
  std::optional<KeyValueStore> store;
  std::vector<std::string> warnings;

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "brelva-persisted-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    store.emplace(folder);
    kyr_core::set_log_observer([this](kyr_core::LogLevel level, std::string_view target, std::string_view message) {
      if (level >= kyr_core::LogLevel::Warn) warnings.push_back(fmt::format("{}: {}", target, message));
    });
  }
  void TearDown() override {
    kyr_core::set_log_observer({});
    fs::remove_all(folder);
  }

  AppShell fresh_shell() {
    EventChannel channel = make_event_channel();
    return AppShell(std::move(channel.receiver), channel.sender);
  }

  std::string stored(std::string_view key) { return store->get(key).value().value_or("<absent>"); }
  std::vector<fs::path> set_aside() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().find(".unreadable-") != std::string::npos) out.push_back(entry.path());
    return out;
  }
};

TEST_F(PersistedState, WhatIsSavedComesBackOnTheNextStart) {
  AppShell first = fresh_shell();
  AppState& state = first.state;
  state.env.pen_width = 17.0f;
  state.env.primary = kyr_core::ColorBgra{1, 2, 3, 255};
  state.env.font.family = "Noto Sans Arabic";
  state.recent_files = {"/img/a.png", "/img/b.png"};
  state.recent_colors = {kyr_core::ColorBgra{9, 8, 7, 255}};
  state.shortcut_bindings = {{"File(Open)", std::string("Ctrl+Shift+O")}, {"File(New)", std::nullopt}};
  state.show_rulers = true;
  state.tablet.mouse_pressure = 0.5f;
  state.popup.max_presets = 4;
  state.grid_color = {1, 2, 3, 4};
  kyr_brush::BrushPreset mine = kyr_brush::builtin_brush_presets().front();
  mine.name = "Mine";
  state.brush_library = {mine};
  state.brush_tags.tags["Zeta"] = {"Mine"};
  state.brush_tags.tags["Alpha"] = {"Mine"};
  ASSERT_TRUE(state.plugins.install(std::nullopt, plugin("org.example.one")));
  ASSERT_TRUE(state.plugins.install(std::nullopt, plugin("org.example.two", false)));
  switch_tool(state, kyr_tools::ToolKind::Eraser);
  state.window_memory.placement = kyr_settings::WindowPlacement{-1200, 40, 1450, 920, true};
  state.window_memory.inspector_width = 333.5f;
  state.window_memory.flags = {{"inspector.Colors", false}, {"brushes.Edit brush", true}, {"about.licenses", true}};
  first.new_image_width = 320;
  first.new_image_height = 200;
  first.save_state(&*store);
  for (std::string_view key : keys) EXPECT_NE(stored(key), "<absent>") << key;
  // Tags go out in ascending order of their names whatever order they came in.
  EXPECT_LT(stored("brelva.brush-tags").find("Alpha"), stored("brelva.brush-tags").find("Zeta"));

  AppShell second = fresh_shell();
  second.restore_stored_state(&*store);
  second.install_restored_plugins();  // as the first frame on screen does
  EXPECT_EQ(second.state.collect_settings(second.new_image_width, second.new_image_height),
            state.collect_settings(320, 200));
  EXPECT_EQ(second.state.tool_kind.value, kyr_tools::ToolKind::Eraser);
  EXPECT_EQ(second.state.previous_tool_kind.value, kyr_tools::ToolKind::Paintbrush);
  EXPECT_EQ(second.state.brush_library, state.brush_library);
  EXPECT_EQ(second.state.brush_tags, state.brush_tags);
  EXPECT_EQ(second.state.plugins.stored_plugins(), state.plugins.stored_plugins());
  EXPECT_EQ(second.state.window_memory, state.window_memory);
  EXPECT_TRUE(second.state.shortcuts_changed);
  EXPECT_TRUE(second.state.notices.empty());
  EXPECT_TRUE(second.state.error_notices.empty());
  EXPECT_TRUE(set_aside().empty());
}

TEST_F(PersistedState, StartingWithoutStoreOrRecordsKeepsTheDefaults) {
  AppShell shell = fresh_shell();
  const kyr_settings::Settings defaults = shell.state.collect_settings(800, 600);
  shell.restore_stored_state(nullptr);
  shell.restore_stored_state(&*store);
  EXPECT_EQ(shell.state.collect_settings(shell.new_image_width, shell.new_image_height), defaults);
  EXPECT_EQ(shell.state.brush_tags.popup_tag, "Favorites");
  EXPECT_EQ(shell.state.brush_tags.tags.at("Favorites").size(), 8u);
  EXPECT_TRUE(shell.state.brush_library.empty());
  shell.save_state(nullptr);  // nothing to write to, nothing happens

  // An empty library and no plugins are stored as empty lists.
  shell.save_state(&*store);
  AppShell again = fresh_shell();
  again.state.brush_library = {kyr_brush::builtin_brush_presets().front()};
  again.restore_stored_state(&*store);
  EXPECT_TRUE(again.state.brush_library.empty());
  EXPECT_TRUE(again.state.plugins.entries.empty());
}

// The stored plugins wait for the first frame on screen: installing one
// compiles it and starts a validation that opens the plugin GPU. Until then
// a save keeps them, and they are installed once, in their stored order.
TEST_F(PersistedState, StoredPluginsAreInstalledOnceTheFirstFrameIsOnScreen) {
  ASSERT_TRUE(kyr_settings::save_stored_plugins(
      *store, {plugin("org.example.one"), plugin("org.example.two", false), plugin("org.example.one")}));
  AppShell shell = fresh_shell();
  shell.restore_stored_state(&*store);
  EXPECT_TRUE(shell.state.plugins.entries.empty());
  ASSERT_EQ(shell.plugins_to_install.size(), 3u);

  // Saved before the first frame (a quit that early): nothing is lost.
  shell.save_state(&*store);
  const std::string before = stored("brelva.plugins");
  EXPECT_NE(before.find("org.example.two"), std::string::npos) << before;
  EXPECT_EQ(kyr_settings::read_stored_plugins(before).value().size(), 3u);

  shell.frame_drawn();
  ASSERT_EQ(shell.state.plugins.entries.size(), 2u);
  EXPECT_EQ(shell.state.plugins.entries[0].id, "org.example.one");
  EXPECT_EQ(shell.state.plugins.entries[1].id, "org.example.two");
  EXPECT_FALSE(shell.state.plugins.entries[1].stored.enabled);
  EXPECT_TRUE(shell.plugins_to_install.empty());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "brelva::plugins: stored plugin skipped: a plugin with id `org.example.one` is already installed");

  shell.frame_drawn();
  EXPECT_EQ(shell.state.plugins.entries.size(), 2u);
  EXPECT_EQ(warnings.size(), 1u);
  shell.save_state(&*store);
  EXPECT_EQ(kyr_settings::read_stored_plugins(stored("brelva.plugins")).value().size(), 2u);
}

TEST_F(PersistedState, StartRemovesWhatKilledSavesLeftInTheStoreFolder) {
  std::ofstream(folder / ".brelva.brushes.tmp-Ab12Cd") << "half a library";
  std::ofstream(folder / "photo.png.brelva-tmp") << "not the store's";
  std::ofstream(folder / ".photo.png.brelva-tmp-Ab12Cd") << "nor this";
  AppShell shell = fresh_shell();
  shell.restore_stored_state(&*store);
  EXPECT_FALSE(fs::exists(folder / ".brelva.brushes.tmp-Ab12Cd"));
  EXPECT_TRUE(fs::exists(folder / "photo.png.brelva-tmp"));
  EXPECT_TRUE(fs::exists(folder / ".photo.png.brelva-tmp-Ab12Cd"));
}

// A folder where a record's file belongs, or a file where the store's folder
// belongs: the saves fail every time, and the user hears of it once, with the
// folder; what was written whole is kept aside.
TEST_F(PersistedState, RecordsThatCannotBeSavedAreReportedOnceAndKeptAside) {
  fs::create_directory(folder / "brelva.brushes");
  AppShell shell = fresh_shell();
  kyr_brush::BrushPreset mine = kyr_brush::builtin_brush_presets().front();
  mine.name = "Mine";
  shell.state.brush_library = {mine};
  shell.save_state(&*store);
  shell.save_state(&*store);
  ASSERT_EQ(shell.state.error_notices.size(), 1u);
  const std::string& notice = shell.state.error_notices.front();
  EXPECT_NE(notice.find(folder.string() + ":"), std::string::npos) << notice;
  EXPECT_NE(notice.find("brelva.brushes.unsaved"), std::string::npos) << notice;
  std::ifstream kept(folder / "brelva.brushes.unsaved");
  const std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"Mine\""), std::string::npos);
  // The other records are saved, and no temporary file stays behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"brelva.brush-tags", "brelva.brushes", "brelva.brushes.unsaved",
                                             "brelva.plugins", "brelva.settings", "brelva.window"}));

  const fs::path file = folder / "not-a-folder";
  std::ofstream(file) << "x";
  KeyValueStore blocked(file / "brelva");
  AppShell other = fresh_shell();
  for (int i = 0; i < 3; ++i) other.save_state(&blocked);
  ASSERT_EQ(other.state.error_notices.size(), 1u);
  EXPECT_TRUE(other.state.error_notices.front().starts_with(
      "Brelva could not save its settings, brushes and plugins in " + (file / "brelva").string() + ": "))
      << other.state.error_notices.front();
}

// Where this run's changes cannot be kept, the start says so once, in words
// about writing (and not as records that could not be read), the half-minute
// saves add nothing, and the quit tells again only when something changed.
TEST_F(PersistedState, AStartWhereChangesCannotBeKeptIsToldOnceAndAgainAtQuit) {
  const fs::path file = folder / "a-file";
  std::ofstream(file) << "x";
  const fs::path read_only = folder / "read-only";
  {
    KeyValueStore filled(read_only);
    ASSERT_TRUE(kyr_settings::save_settings(filled, kyr_settings::default_settings()));
  }
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    std::string_view name;
    std::optional<fs::path> store;  // none: no folder is known
    std::optional<std::string> why;  // none: the changes are kept
  };
  std::vector<Case> cases = {
      {"no home", std::nullopt, "it finds no home folder to keep them in"},
      {"a file where the folder belongs", file / "brelva",
       fmt::format("it cannot write in {}: Not a directory", (file / "brelva").string())},
      {"a writable folder", folder / "writable", std::nullopt},
  };
  // Permission bits do not bind root; the store's own tests take the read-only folder as another user.
  if (::geteuid() != 0)
    cases.push_back({"a read-only folder", read_only,
                     fmt::format("it cannot write in {}: Permission denied", read_only.string())});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<KeyValueStore> case_store;
    if (c.store) case_store.emplace(*c.store);
    KeyValueStore* at = case_store ? &*case_store : nullptr;
    AppShell shell = fresh_shell();
    auto dialogs = std::make_unique<testing::FakeDialogs>();
    testing::FakeDialogs& asked = *dialogs;
    shell.dialogs = std::move(dialogs);
    shell.restore_stored_state(at);
    for (int i = 0; i < 3; ++i) shell.save_state(at);
    const std::vector<std::string> told =
        c.why ? std::vector<std::string>{fmt::format(
                    "Brelva cannot keep changes to its settings, brushes and plugins after it quits: {}.", *c.why)}
              : std::vector<std::string>{};
    EXPECT_EQ(shell.state.error_notices, told);

    shell.tell_unkept_records();  // nothing changed: nothing to tell
    EXPECT_TRUE(asked.errors.empty());
    shell.state.env.pen_width = 17.0f;
    shell.tell_unkept_records();
    shell.tell_unkept_records();
    ASSERT_EQ(asked.errors.size(), c.why ? 1u : 0u);
    if (c.why) {
      EXPECT_EQ(asked.errors[0].text, fmt::format("The changes made since it started to its settings, brushes and "
                                                  "plugins are lost as it quits: {}.",
                                                  *c.why));
    }
  }
  fs::permissions(read_only, fs::perms::owner_all);
}

// A save that fails at quit (a full disk) costs the changes since the last
// one: the quit tells so on screen, once, and waits for OK, as it does where
// the folder takes no writes at all. A quit that writes them, or has nothing
// new to write, tells nothing.
TEST_F(PersistedState, AQuitWhoseSaveFailsTellsThatTheChangesAreLost) {
  AppShell shell = fresh_shell();
  auto dialogs = std::make_unique<testing::FakeDialogs>();
  testing::FakeDialogs& asked = *dialogs;
  shell.dialogs = std::move(dialogs);
  shell.restore_stored_state(&*store);
  shell.records_store = &*store;
  store->write_in_background();
  shell.save_state(&*store);  // the half-minute save
  store->flush();
  testing::FakeToolkit toolkit;
  const auto quit = [&] {
    toolkit.close_request = true;
    run_quit_flow(shell, toolkit);
  };
  quit();
  shell.state.env.pen_width = 17.0f;
  quit();
  EXPECT_TRUE(asked.errors.empty());
  const std::string kept = stored("brelva.settings");
  kyr_settings::Notices notices;
  EXPECT_EQ(kyr_settings::load_settings(*store, notices)->pen_width, 17.0f);

  shell.state.env.pen_width = 23.0f;
  store->set_write_fault(ENOSPC);
  quit();
  quit();
  EXPECT_TRUE(toolkit.close_request);
  ASSERT_EQ(asked.errors.size(), 1u);
  EXPECT_EQ(asked.errors[0].title, "Brelva could not save the changes to its settings");
  EXPECT_TRUE(asked.errors[0].text.starts_with(
      fmt::format("The changes to its settings, brushes and plugins since they were last saved are lost as it "
                  "quits: writing them in {} failed: cannot write ",
                  folder.string())))
      << asked.errors[0].text;
  EXPECT_TRUE(asked.errors[0].text.ends_with(": No space left on device.")) << asked.errors[0].text;
  EXPECT_EQ(stored("brelva.settings"), kept);
}

// A settings record past its bound gives way to the copy kept when it last
// read whole, and the notice says why, with its size and the bound.
TEST_F(PersistedState, ARecordPastItsBoundGivesWayToTheLastThatReadWhole) {
  kyr_settings::Settings settings = kyr_settings::default_settings();
  settings.pen_width = 17.0f;
  ASSERT_TRUE(kyr_settings::save_settings(*store, settings));
  fresh_shell().restore_stored_state(&*store);
  {
    std::ofstream grown(folder / "brelva.settings", std::ios::app);
    grown << std::string((std::size_t{25} << 20) - fs::file_size(folder / "brelva.settings"), ' ');
  }
  AppShell shell = fresh_shell();
  shell.restore_stored_state(&*store);
  EXPECT_FLOAT_EQ(shell.state.env.pen_width, 17.0f);
  ASSERT_EQ(shell.state.error_notices.size(), 1u);
  const std::string& notice = shell.state.error_notices[0];
  EXPECT_TRUE(notice.starts_with("Brelva could not read its stored settings: at 25 MiB it is larger than the 24 MiB "
                                 "a stored record may hold; its first 24 MiB were kept as "))
      << notice;
  EXPECT_TRUE(notice.ends_with("Brelva went back to the copy it kept when its settings last read whole.")) << notice;
  ASSERT_EQ(set_aside().size(), 1u);
  EXPECT_EQ(fs::file_size(set_aside()[0]), kyr_settings::kMaxRecordBytes);
}

// A stored number outside the range its control keeps it in restores at the
// nearer end of that range, and the notice names it.
TEST_F(PersistedState, StoredValuesAreClampedMigratedAndFiltered) {
  kyr_settings::Settings settings = kyr_settings::default_settings();
  settings.pen_width = 900.0f;
  settings.tolerance = 1.7f;
  settings.font_size = 0.0f;
  settings.font_family = "";
  settings.options.stroke_smoothing = 150;
  settings.options.brushes.paint.name = "Classic Round Soft";
  for (int i = 0; i < 14; ++i) settings.recent.push_back(fmt::format("/img/{}.png", i));
  settings.recent_colors = {0xFF000001u, 0xFF000002u, 0xFF000001u, 0xFF000003u};
  settings.shortcuts = {{"File(Open)", std::string("Ctrl+Nonsense+")}, {"File(Save)", std::string("Ctrl+S")}};
  ASSERT_TRUE(kyr_settings::save_settings(*store, settings));

  AppShell shell = fresh_shell();
  shell.restore_stored_state(&*store);
  const AppState& state = shell.state;
  EXPECT_FLOAT_EQ(state.env.pen_width, 500.0f);
  EXPECT_FLOAT_EQ(state.env.tolerance, 1.0f);
  EXPECT_FLOAT_EQ(state.env.font.size, 1.0f);
  EXPECT_EQ(state.env.font.family, "Noto Sans");
  EXPECT_EQ(state.env.stroke_smoothing, 100);
  ASSERT_EQ(state.error_notices.size(), 1u);
  EXPECT_NE(state.error_notices[0].find("stored settings as written: it brought brush width, tolerance, font size, "
                                        "recent files, tool options › stroke smoothing into their ranges;"),
            std::string::npos)
      << state.error_notices[0];
  EXPECT_EQ(state.env.brushes.paint.name, "Round Sweep Soft");
  ASSERT_EQ(state.recent_files.size(), 10u);
  EXPECT_EQ(state.recent_files.front(), "/img/0.png");
  ASSERT_EQ(state.recent_colors.size(), 3u);
  EXPECT_EQ(state.recent_colors[1].to_u32(), 0xFF000002u);
  EXPECT_EQ(state.shortcut_bindings.size(), 1u);
  EXPECT_TRUE(state.shortcut_bindings.contains("File(Save)"));
  // The stored tool is the default one: the previous tool stays as it was.
  EXPECT_EQ(state.previous_tool_kind.value, kyr_tools::ToolKind::Paintbrush);
}

TEST_F(PersistedState, DamagedRecordsAreSetAsideAndTheRestStillLoads) {
  ASSERT_TRUE(store->set("brelva.brushes", "[{name: oops"));
  ASSERT_TRUE(kyr_settings::save_brush_tags(*store, kyr_settings::BrushTags{{{"Mine", {"Classic Round"}}}, ""}));
  // A second plugin with the same id is refused; the first stays.
  ASSERT_TRUE(kyr_settings::save_stored_plugins(*store, {plugin("org.example.one"), plugin("org.example.one")}));

  AppShell shell = fresh_shell();
  shell.restore_stored_state(&*store);
  shell.install_restored_plugins();
  EXPECT_TRUE(shell.state.brush_library.empty());
  EXPECT_EQ(shell.state.brush_tags.tags.at("Mine"), std::vector<std::string>{"Round Sweep"});
  EXPECT_EQ(shell.state.plugins.entries.size(), 1u);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("brelva.brushes"), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[1],
            "brelva::plugins: stored plugin skipped: a plugin with id `org.example.one` is already installed");
  ASSERT_EQ(shell.state.error_notices.size(), 1u);
  const std::vector<fs::path> aside = set_aside();
  ASSERT_EQ(aside.size(), 1u);

  // The next save writes a fresh library; the damaged text stays aside.
  shell.save_state(&*store);
  EXPECT_EQ(stored("brelva.brushes"), "[]");
  std::ifstream in(aside[0]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[{name: oops");
}

// A field that cannot be used costs only itself.
TEST_F(PersistedState, AnUnreadableWindowRecordGivesTheDefaultsOneNoticeAndIsKeptAside) {
  const std::string_view damaged[] = {
      "(width: 1450, height: 920",                                   // cut short
      "(width: 1450, height: -920)",                                 // no window is that small
      "(x: 0, y: 0, width: 65536, height: 700)",                     // nor that large: X would read 0
      "(x: 0, y: 0, width: 1450, height: 1048576)",                  // nor that large
      "(x: 0, y: 0, width: 1450, height: 920, x: 5)",                // a field twice
      "(inspector_width: 300.0, flags: {\"inspector.Colors\": 1})",  // a flag that is no flag
  };
  for (std::string_view text : damaged) {
    SCOPED_TRACE(text);
    fs::remove_all(folder);
    fs::create_directories(folder);
    ASSERT_TRUE(store->set("brelva.window", text));
    AppShell shell = fresh_shell();
    shell.state.window_memory.flags["inspector.Colors"] = true;
    shell.restore_stored_state(&*store);
    // The fields that could be read are kept; a record of the wrong shape gives the defaults.
    EXPECT_EQ(shell.state.window_memory, kyr_settings::read_window_memory(text).value_or(kyr_settings::WindowMemory{}));
    EXPECT_EQ(shell.state.error_notices.size(), 1u);
    const std::vector<fs::path> aside = set_aside();
    ASSERT_EQ(aside.size(), 1u);
    // The next save writes a fresh record; the unreadable text stays whole beside it.
    shell.save_state(&*store);
    EXPECT_NE(stored("brelva.window"), "<absent>");
    std::ifstream in(aside[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
}

// A file name that is not UTF-8 (any name the system gives) no longer stops
// the settings from being saved; a record that cannot be written keeps its
// stored text, is told on screen once and is tried again at the next save.
TEST_F(PersistedState, ARecordThatCannotBeWrittenIsToldKeptAndTriedAgain) {
  AppShell shell = fresh_shell();
  shell.state.recent_files = {fs::path(std::string("/img/bad\xFF\xFEname.png"))};
  shell.save_state(&*store);
  EXPECT_TRUE(shell.state.error_notices.empty());
  AppShell next = fresh_shell();
  next.restore_stored_state(&*store);
  EXPECT_EQ(next.state.recent_files, shell.state.recent_files);
  EXPECT_TRUE(next.state.error_notices.empty());

  const std::string before = stored("brelva.settings");
  // A slot whose text could not be read back within the record's bound.
  shell.state.env.brushes.paint.name = std::string(kyr_settings::kMaxRecordBytes, 'x');
  kyr_brush::BrushPreset mine = kyr_brush::builtin_brush_presets().front();
  mine.name = "Mine";
  shell.state.brush_library = {mine};
  warnings.clear();
  shell.save_state(&*store);
  shell.save_state(&*store);
  EXPECT_EQ(stored("brelva.settings"), before);
  EXPECT_NE(stored("brelva.brushes").find("Mine"), std::string::npos);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("brelva.settings not written"), std::string::npos) << warnings[0];
  ASSERT_EQ(shell.state.error_notices.size(), 1u);
  EXPECT_NE(shell.state.error_notices[0].find("brelva.settings not written"), std::string::npos)
      << shell.state.error_notices[0];
  shell.state.env.brushes.paint.name = "Mine";
  shell.save_state(&*store);
  EXPECT_NE(stored("brelva.settings").find("\"Mine\""), std::string::npos);
}

// Files handed over after the last frame looked for them (the quit was
// already decided) go into the recent files and are named once, at the next start.
TEST_F(PersistedState, FilesHandedOverWhileQuittingAreKeptAndNamedAtTheNextStart) {
  EventChannel channel = make_event_channel();
  AppShell quitting(std::move(channel.receiver), channel.sender);
  quitting.state.recent_files = {"/img/old.png"};
  quitting.pending_open = {"/img/taken.png"};
  send_ui_event(channel.sender, OpenFileEvent("/img/first.png"));
  send_ui_event(channel.sender, OpenFileEvent({}, "That is no file."));
  send_ui_event(channel.sender, OpenFileEvent("/img/\xff odd.png"));
  EXPECT_EQ(quitting.keep_unopened_files(&*store), 3u);
  EXPECT_EQ(quitting.state.recent_files,
            (std::vector<fs::path>{"/img/taken.png", "/img/first.png", "/img/\xff odd.png", "/img/old.png"}));

  AppShell next = fresh_shell();
  next.restore_stored_state(&*store);
  EXPECT_EQ(next.state.recent_files, quitting.state.recent_files);
  EXPECT_EQ(next.state.error_notices,
            std::vector<std::string>{fmt::format("\u201ctaken.png\u201d, \u201cfirst.png\u201d and \u201c{}\u201d were "
                                                 "handed to Brelva while it quit and were not opened: they are in the "
                                                 "recent files.",
                                                 display_name("/img/\xff odd.png"))});
  AppShell after = fresh_shell();
  after.restore_stored_state(&*store);
  EXPECT_TRUE(after.state.error_notices.empty());

  // Launch files still waiting were the user's own start, not a hand-over; nothing handed, nothing written.
  AppShell launched = fresh_shell();
  launched.pending_open = {"/img/launch.png"};
  launched.launch_pending = true;
  EXPECT_EQ(launched.keep_unopened_files(&*store), 0u);
  EXPECT_TRUE(launched.state.recent_files.empty());
  EXPECT_EQ(stored("brelva.unopened"), "[]");
}

TEST(PluginStore, InstallRefusesATakenIdAndGivesDraftsTheirOwn) {
  PluginStore plugins;
  EXPECT_EQ(plugins.install(std::nullopt, plugin("org.example.one")), "org.example.one");
  EXPECT_EQ(plugins.install(std::nullopt, plugin("org.example.one")).error(),
            "a plugin with id `org.example.one` is already installed");
  EXPECT_EQ(plugins.install(std::nullopt, {"name = \"no id\"", "", true, std::nullopt}), "draft-1");
  // Replacing an entry under its own id keeps its place.
  kyr_settings::StoredPlugin disabled = plugin("org.example.one", false);
  EXPECT_EQ(plugins.install("org.example.one", disabled), "org.example.one");
  ASSERT_EQ(plugins.entries.size(), 2u);
  EXPECT_FALSE(plugins.entries[0].stored.enabled);
  EXPECT_EQ(plugins.install("draft-1", {"name = \"still none\"", "", true, std::nullopt}), "draft-1");
  EXPECT_EQ(plugins.entries.size(), 2u);
}

}  // namespace
}  // namespace brelva
