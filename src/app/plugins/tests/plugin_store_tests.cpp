// The plugin store and the gallery's operations on it: installing,
// validating on workers, registering for the Effects menu, linked folders,
// folder imports with the replace question, exports, deletion, duplicates,
// the editor's jumps, and the stored list.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>

#include "app/core/jobs.hpp"
#include "app/plugins/plugin_gallery.hpp"
#include "app/plugins/plugin_store.hpp"
#include "app/shell/effect_flow.hpp"
#include "app/shell/menu_bar.hpp"
#include "app/shell/shell.hpp"
#include "app/tests/shell_frames.hpp"
#include "kyr_effects/external.hpp"
#include "kyr_plugins/gpu.hpp"
#include "kyr_plugins/templates.hpp"
#include "kyr_settings/store.hpp"

namespace brelva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Template 0 has to stay the brightness and contrast one: the tests below expect its name,
// "Brightness / Contrast (GPU)", and compare its pixels with that built-in adjustment.
const kyr_plugins::PluginTemplate& brightness_contrast() { return kyr_plugins::plugin_templates()[0]; }

// Both rewrites are dereferenced unchecked, so the template manifest must already have an "id" and
// a "version" that can be set. The second call works on the result of the first, so both changes
// end up in one text.
kyr_settings::StoredPlugin template_plugin(std::string_view id, std::string_view version = "1.0.0") {
  std::string manifest = *kyr_plugins::set_manifest_string(brightness_contrast().manifest, "id", id);
  manifest = *kyr_plugins::set_manifest_string(manifest, "version", version);
  // Filled by position: manifest, shader, enabled, linked folder. Tests that need a link import a
  // folder instead.
  return {std::move(manifest), std::string(brightness_contrast().shader), true, std::nullopt};
}

// The template's manifest with a shader that fails to compile: its validation
// ends at once, for tests that never run the plugin.
kyr_settings::StoredPlugin quick_plugin(std::string_view id, std::string_view version = "1.0.0") {
  kyr_settings::StoredPlugin plugin = template_plugin(id, version);
  plugin.shader = "// not yet written\n";
  return plugin;
}

// Applies reports until no entry waits for one; validations finish in well under the limit.
void wait_for_reports(PluginStore& store) {
  // Collecting has to come before the check. The workers do not touch the store, so an entry's
  // `validating` flag can fall only when this thread applies the report. An empty store satisfies
  // the condition at once.
  const auto reported = [&] {
    store.collect_results();
    return std::none_of(store.entries.begin(), store.entries.end(), [](const PluginEntry& e) { return e.validating; });
  };
  // A failed ASSERT_TRUE returns from this helper, not from the test that called it, and it
  // compiles only in a function returning void.
  ASSERT_TRUE(testing::step_until([] {}, reported, 60s)) << "validation did not finish";
}

// Binary mode keeps line ends as they are, so texts can be compared byte for byte. The stream
// closes on return, so the caller can change the file's modification time or poll straight
// afterwards.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text fails
// rather than throws.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only the two texts go to disk; `enabled` and `linked_folder` have no place in a plugin folder.
// An existing folder is accepted and its two files are overwritten.
void write_plugin_folder(const fs::path& folder, const kyr_settings::StoredPlugin& plugin) {
  fs::create_directories(folder);
  write_file(folder / "effect.toml", plugin.manifest);
  write_file(folder / "effect.wgsl", plugin.shader);
}

// Owns a fresh directory for one test and deletes it with all its contents when it goes out of
// scope.
struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "brelva-plugins-XXXXXX").string();
    // mkdtemp replaces the X characters inside the buffer it is given and returns that same
    // buffer, which is why the pattern is a mutable string rather than a path.
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path); }
};

// Folder choosers and questions with scripted answers.
struct ScriptedDialogs final : Dialogs {
  // Used from the front, one per call. An entry without a path stands for a cancelled chooser,
  // just as an exhausted queue does.
  std::deque<std::optional<fs::path>> folders;
  std::deque<std::size_t> answers;
  // Titles and questions are recorded in call order, even when the scripted answer is a cancel, so
  // tests can check what was asked.
  std::vector<std::string> titles;
  std::vector<std::string> questions;

  std::vector<fs::path> open_files(const FileDialogRequest&, bool) override { return {}; }
  std::optional<fs::path> choose_folder(const FileDialogRequest& request) override {
    titles.push_back(request.title);
    if (folders.empty()) return std::nullopt;
    auto answer = folders.front();
    folders.pop_front();
    return answer;
  }
  std::optional<fs::path> save_file(const FileDialogRequest&) override { return std::nullopt; }
  // Records the third argument, the question itself, and ignores the heading and button labels.
  // The result is a button index: in the export test 0 accepts the replacement, and the 2 returned
  // when nothing is scripted declines it.
  std::size_t confirm(AlertLevel, const std::string&, const std::string& text, const std::string&, const std::string&,
                      const std::string&) override {
    questions.push_back(text);
    if (answers.empty()) return 2;
    const std::size_t answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void show_error(const std::string&, const std::string&) override {}
};

// The store keeps a pointer to the registry, so the registry is declared first and destroyed last.
// Using a registry of its own keeps the ids of these tests out of the process-wide one.
struct PluginStoreTest : ::testing::Test {
  kyr_effects::ExternalEffectRegistry registry;
  PluginStore store{registry};
  GalleryState gallery;
  TempFolder temp;

  // Having a slot is not enough: the id counts as registered only while the registry also holds a
  // plugin in that slot.
  bool registered(std::string_view id) const {
    const std::optional<kyr_effects::PluginId> slot = registry.slot_of(id);
    return slot && registry.get(*slot);
  }
  // Waits for the entries still in the store. A test that removes an entry has to wait beforehand
  // if no validation of it may outlive the test.
  void TearDown() override { wait_for_reports(store); }
};

// A gradient with varied alpha, so that every channel path of the adjustment is exercised.
void fill_test_pattern(kyr_core::Surface& surface) {
  // The values depend only on the position, so two surfaces of the same size get identical pixels.
  // At 64 by 48 the first two channels reach 252 and 235 without wrapping, alpha falls from 255 to
  // 192, and the third wraps: 63 * 47 = 2961, stored as 145.
  auto pixels = surface.pixels_mut();
  for (std::uint32_t y = 0; y < surface.height(); ++y)
    for (std::uint32_t x = 0; x < surface.width(); ++x)
      pixels[y * surface.width() + x] = kyr_core::ColorBgra{static_cast<std::uint8_t>(x * 4),
                                                            static_cast<std::uint8_t>(y * 5),
                                                            static_cast<std::uint8_t>((x * y) & 0xFF),
                                                            static_cast<std::uint8_t>(255 - x)};
}

// Runs the effect on a fresh document with the test pattern; the resulting layer pixels.
std::optional<kyr_core::Surface> apply_to_pattern(AppShell& shell, kyr_effects::EffectId effect,
                                                  std::vector<kyr_effects::ParamValue> values) {
  // Each call adds its own document, so a second effect starts from the untouched pattern and not
  // from the first one's result. The result is read back from the active window, which has to be
  // this new document.
  DocumentWindow& window = shell.state.add_untitled_document(64, 48);
  fill_test_pattern(*window.document.pixel_target(0, false));
  if (!run_effect_job(shell, effect, std::move(values))) return std::nullopt;
  // The render runs under the progress sheet, which applies it when it ends.
  const auto* sheet = shell.sheet_request ? std::get_if<ProgressSheet>(&*shell.sheet_request) : nullptr;
  // Without a progress sheet there is no render to wait for, so this counts as a failure just like
  // a job that did not start.
  if (!sheet) return std::nullopt;
  // The shared pointer is copied before the reset, because `sheet` points into the request that
  // the next line destroys.
  const std::shared_ptr<EffectProgress> progress = sheet->progress;
  shell.sheet_request.reset();
  // Polling is what applies the finished render to the document, so the pixels may be read only
  // after it has returned true.
  if (!testing::step_until([] {}, [&] { return progress->poll(shell.state); }, 30s)) return std::nullopt;
  return *shell.state.active_window()->document.pixel_target(0, false);
}

// Uses a whole AppShell instead of the fixture, because its store registers into the process-wide
// registry, where the menu and the effect job find the plugin.
TEST(PluginStoreEndToEnd, AnInstalledTemplateIsValidatedListedInTheMenuAndMatchesTheBuiltInByteForByte) {
  EventChannel channel = make_event_channel();
  AppShell shell{std::move(channel.receiver), channel.sender};
  PluginStore& store = shell.state.plugins;
  const std::string id = "org.example.brightness-contrast-e2e";
  // Comparing the result with the id checks two things at once: the install was accepted and the
  // entry got this id.
  ASSERT_EQ(store.install(std::nullopt, template_plugin(id)), id);
  // Compiled at install: in the menus before its validation reports.
  ASSERT_TRUE(store.find(id)->running);
  wait_for_reports(store);
  // The reference stays usable because nothing below adds or removes entries; an install could
  // move them.
  const PluginEntry& entry = *store.find(id);
  ASSERT_TRUE(entry.report);
  EXPECT_TRUE(entry.report->diagnostics.empty()) << kyr_plugins::diagnostic_text(entry.report->diagnostics.front());
  EXPECT_TRUE(entry.passed_validation);
  const auto& registry = kyr_effects::ExternalEffectRegistry::global();
  const kyr_effects::PluginId slot = registry.slot_of(id).value();
  ASSERT_TRUE(registry.get(slot));

  // The native menu is brought up to date from the registry here, so this has to follow the
  // registration and precede the search.
  keep_menu_current(shell);
  const auto& menus = shell.menu.native_menu->menus;
  const auto adjustments = std::ranges::find(menus, std::string("Adjustments"), &MenuItem::label);
  ASSERT_NE(adjustments, menus.end());
  // Found by the identifier made from the slot, so the label can be checked separately below.
  const auto item = std::ranges::find(adjustments->entries, plugin_item_identifier(slot), &MenuItem::identifier);
  ASSERT_NE(item, adjustments->entries.end());
  EXPECT_EQ(item->label, "Brightness / Contrast (GPU)\u2026");

  // The render comparison needs a GPU. The checks above have already run at this point, so a
  // machine without one skips only the rest.
  if (auto gpu = kyr_plugins::plugin_gpu(); !gpu) GTEST_SKIP() << "no plugin GPU here: " << gpu.error();
  // One positive and one negative setting, passed unchanged to both effects, so any difference in
  // the pixels comes from the implementations.
  const std::vector<kyr_effects::ParamValue> values{std::int32_t{37}, std::int32_t{-41}};
  const std::optional<kyr_core::Surface> plugin = apply_to_pattern(shell, kyr_effects::PluginId{slot}, values);
  const std::optional<kyr_core::Surface> builtin =
      apply_to_pattern(shell, kyr_effects::AdjustmentKind::BrightnessContrast, values);
  ASSERT_TRUE(plugin && builtin);
  kyr_core::Surface pattern(64, 48);
  fill_test_pattern(pattern);
  // Two effects that both did nothing would also match each other, so the result must first differ
  // from the plain pattern.
  EXPECT_FALSE(std::equal(plugin->pixels().begin(), plugin->pixels().end(), pattern.pixels().begin()));
  // The std::equal below takes no end for its second range, so the sizes have to agree before it
  // runs.
  ASSERT_EQ(plugin->pixels().size(), builtin->pixels().size());
  EXPECT_TRUE(std::equal(plugin->pixels().begin(), plugin->pixels().end(), builtin->pixels().begin()));
}

TEST_F(PluginStoreTest, ABrokenShaderReportsItsLineAndColumnAndIsNeverRegistered) {
  kyr_settings::StoredPlugin broken = template_plugin("org.example.broken");
  broken.shader =
      "@compute @workgroup_size(16, 16, 1)\n"
      "fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n"
      "    let p = kyr_pixel(id) + nowhere;\n"
      "}\n";
  ASSERT_EQ(store.install(std::nullopt, broken), "org.example.broken");
  // The quick compile at install fails as well, so nothing runs even before the worker's report
  // arrives.
  EXPECT_FALSE(store.find("org.example.broken")->running);
  wait_for_reports(store);
  const PluginEntry& entry = *store.find("org.example.broken");
  ASSERT_TRUE(entry.report);
  EXPECT_EQ(status_word(entry.report->status), "Invalid");
  ASSERT_FALSE(entry.report->diagnostics.empty());
  const kyr_plugins::Diagnostic& first = entry.report->diagnostics.front();
  EXPECT_EQ(first.file, kyr_plugins::DiagnosticFile::EffectWgsl);
  ASSERT_TRUE(first.location);
  // Lines and columns count from 1 within the plugin's own text. On the third line four spaces and
  // "let p = " fill columns 1 to 12, "kyr_pixel(id)" 13 to 25 and " + " 26 to 28, so "nowhere"
  // starts at 29.
  EXPECT_EQ(*first.location, (kyr_plugins::LineColumn{3, 29})) << first.message;
  EXPECT_FALSE(registered("org.example.broken"));
  EXPECT_FALSE(entry.running);

  // A click on it opens the editor with the cursor just before "nowhere".
  open_plugin_editor(gallery, entry, jump_of(first), SourceTab::EffectWgsl);
  auto& editor = *std::get<std::unique_ptr<EditorState>>(gallery.mode);
  ASSERT_TRUE(editor.jump);
  EXPECT_EQ(editor.jump->tab, SourceTab::EffectWgsl);
  // jump_index counts characters while substr counts bytes; the two agree here because this shader
  // is plain ASCII.
  const std::size_t at = jump_index(broken.shader, editor.jump->line, editor.jump->column);
  EXPECT_EQ(broken.shader.substr(at, 7), "nowhere");
  // The editor compiles what is typed and shows the same place at once.
  refresh_typing_diagnostics(editor);
  // No worker and no wait are involved: the call above has filled the list by the time it returns.
  ASSERT_FALSE(editor.typing.empty());
  EXPECT_EQ(editor.typing.front().location, first.location);
}

TEST(PluginEditorJump, CursorIndexOfALineAndColumn) {
  const std::string text = "ab\ncdé\n\nxyz";
  struct Case {
    std::uint32_t line, column;
    std::size_t index;
  };
  for (const Case& c : {Case{1, 1, 0}, Case{2, 3, 5}, Case{2, 0, 3}, Case{2, 9, 7}, Case{3, 1, 7}, Case{4, 3, 10},
                        Case{9, 1, 11}, Case{0, 4, 11}}) {
    EXPECT_EQ(jump_index(text, c.line, c.column), c.index) << c.line << ":" << c.column;
  }
  EXPECT_EQ(byte_offset_of_char(text, 6), 7u);  // after the two-byte "é"
  // An index past the end is clamped to the size of the text.
  EXPECT_EQ(byte_offset_of_char(text, 99), text.size());
}

TEST_F(PluginStoreTest, ALinkedFolderEditedOnDiskReloadsAtTheNextPollAndRegistersTheNewVersion) {
  const fs::path folder = temp.path / "linked";
  write_plugin_folder(folder, template_plugin("org.example.linked"));
  import_folder(gallery, store, folder, true);
  EXPECT_EQ(gallery.message, "Added org.example.linked.");
  EXPECT_EQ(gallery.selected, "org.example.linked");
  wait_for_reports(store);
  // The times are passed to the polls by hand, so the one-second limit is tested without sleeping.
  const auto t0 = std::chrono::steady_clock::now();
  store.poll_linked_folders(t0);  // the first look only records the times
  PluginEntry* entry = store.find("org.example.linked");
  ASSERT_TRUE(entry && entry->file_times && entry->running);
  // Holding the old version keeps it alive, so its address cannot be reused and the pointer
  // comparison further down is reliable.
  const auto first_version = entry->running;
  const std::uint64_t first_job = entry->job_seq;

  // Only a comment is put in front, so the shader still compiles while its text differs.
  const std::string edited = "// edited on disk\n" + std::string(brightness_contrast().shader);
  write_file(folder / "effect.wgsl", edited);
  // The write may land within the file system's time resolution of the first one, so the time is
  // pushed forward to make the change certain to show.
  fs::last_write_time(folder / "effect.wgsl", fs::last_write_time(folder / "effect.wgsl") + 5s);
  store.poll_linked_folders(t0 + 500ms);  // within the second: not looked at
  EXPECT_EQ(store.find("org.example.linked")->stored.shader, brightness_contrast().shader);
  const std::uint64_t generation = registry.generation();
  // Exactly one second after the last look is enough. The generation was read just before, so its
  // later growth comes from this reload.
  store.poll_linked_folders(t0 + 1s);
  // Looked up again, because a reload goes through an install and the old pointer need not survive
  // that.
  entry = store.find("org.example.linked");
  EXPECT_EQ(entry->stored.shader, edited);
  EXPECT_EQ(entry->stored.linked_folder, folder);
  EXPECT_GT(entry->job_seq, first_job);
  wait_for_reports(store);
  entry = store.find("org.example.linked");
  EXPECT_NE(entry->running, first_version);
  EXPECT_GT(registry.generation(), generation);
  EXPECT_TRUE(registered("org.example.linked"));

  // Touched without a change: nothing is installed.
  const std::uint64_t job = entry->job_seq;
  fs::last_write_time(folder / "effect.wgsl", fs::last_write_time(folder / "effect.wgsl") + 5s);
  store.poll_linked_folders(t0 + 2s);
  // The new time alone made the store read the folder, but equal texts start no job, so the
  // sequence number stands still.
  EXPECT_EQ(store.find("org.example.linked")->job_seq, job);
}

TEST_F(PluginStoreTest, ImportingAnInstalledIdAsksWhetherToReplaceByVersion) {
  ASSERT_TRUE(store.install(std::nullopt, quick_plugin("org.example.versioned", "1.2.0")));
  struct Case {
    std::string folder_version;
    std::string phrase;
  };
  // Parts compare as numbers: 1.10.0 is above 1.2.0 because 10 > 2, though as text it would sort
  // below. The "-beta" is cut off before comparing, leaving 1, 2, 0 on both sides. 0.9.9 is lower
  // at its first part.
  for (const Case& c : {Case{"1.10.0", "an upgrade"}, Case{"1.2.0-beta", "the same version"},
                        Case{"0.9.9", "a downgrade"}}) {
    const fs::path folder = temp.path / c.folder_version;
    write_plugin_folder(folder, quick_plugin("org.example.versioned", c.folder_version));
    import_folder(gallery, store, folder, false);
    auto* pending = std::get_if<std::unique_ptr<PendingImport>>(&gallery.mode);
    ASSERT_TRUE(pending) << c.folder_version;
    EXPECT_EQ(replace_question(**pending),
              fmt::format("`org.example.versioned` is already installed (version 1.2.0). The folder has version {} — "
                          "{}. Replace it?",
                          c.folder_version, c.phrase));
    EXPECT_EQ(store.entries.size(), 1u);  // nothing installed while the question waits
    // Dropping the pending import is the same as not answering, and clears the way for the next
    // folder.
    gallery.mode = GalleryBrowse{};
  }
  // A folder whose manifest does not parse has the version "?".
  kyr_settings::StoredPlugin damaged = quick_plugin("org.example.versioned");
  // The added parameter has a number as its id, which breaks the manifest as a whole, yet the
  // plugin's own id can still be read, so the folder is matched to the installed entry. "?" is no
  // number, hence "a different version".
  damaged.manifest += "[[param]]\nid = 3\n";
  write_plugin_folder(temp.path / "damaged", damaged);
  import_folder(gallery, store, temp.path / "damaged", false);
  auto& pending = std::get<std::unique_ptr<PendingImport>>(gallery.mode);
  EXPECT_NE(replace_question(*pending).find("version ? — a different version"), std::string::npos);

  // Replace installs the folder's texts in place.
  write_plugin_folder(temp.path / "new", quick_plugin("org.example.versioned", "2.0.0"));
  import_folder(gallery, store, temp.path / "new", false);
  // Moved out of the gallery first, so the import does not live inside the mode while the call
  // works on the gallery.
  const PendingImport taken = std::move(*std::get<std::unique_ptr<PendingImport>>(gallery.mode));
  replace_from_folder(gallery, store, taken);
  EXPECT_EQ(gallery.message, "Replaced org.example.versioned.");
  ASSERT_EQ(store.entries.size(), 1u);
  EXPECT_EQ(store.entries[0].manifest->version, "2.0.0");

  // A folder without its files says which one it could not read.
  import_folder(gallery, store, temp.path / "missing", false);
  EXPECT_TRUE(gallery.message_is_error);
  EXPECT_NE(gallery.message->find("effect.toml"), std::string::npos);
}

TEST_F(PluginStoreTest, ExportThenImportGivesTheSamePluginAndNeverOverwritesWithoutAsking) {
  const kyr_settings::StoredPlugin original = quick_plugin("org.example.round-trip");
  ASSERT_TRUE(store.install(std::nullopt, original));
  ScriptedDialogs dialogs;
  // One folder for each of the three exports below; a fourth would be treated as cancelled.
  dialogs.folders = {temp.path, temp.path, temp.path};
  export_plugin(gallery, store, "org.example.round-trip", &dialogs);
  // The folder is named after the part of the id behind its last dot.
  const fs::path folder = temp.path / "round-trip";
  EXPECT_EQ(gallery.message, fmt::format("Exported to {}.", folder.string()));
  EXPECT_EQ(dialogs.titles.front(), "Export to folder");
  EXPECT_EQ(read_file(folder / "effect.toml"), original.manifest);
  EXPECT_EQ(read_file(folder / "effect.wgsl"), original.shader);

  // The files there now are the user's: kept when the question is declined…
  write_file(folder / "effect.wgsl", "// mine");
  gallery.clear_message();
  // No answer is scripted, so the dialog returns 2 and the export is declined.
  export_plugin(gallery, store, "org.example.round-trip", &dialogs);
  ASSERT_EQ(dialogs.questions.size(), 1u);
  EXPECT_EQ(dialogs.questions[0],
            fmt::format("{} already holds effect.toml or effect.wgsl. Replace them?", folder.string()));
  EXPECT_EQ(read_file(folder / "effect.wgsl"), "// mine");
  // Declining is not an error and reports nothing. The message of the first export was cleared
  // above so that this can be seen.
  EXPECT_FALSE(gallery.message);
  // …and replaced, each through a temporary file, when it is accepted.
  dialogs.answers = {0};
  export_plugin(gallery, store, "org.example.round-trip", &dialogs);
  EXPECT_EQ(read_file(folder / "effect.wgsl"), original.shader);
  // Exactly two files: the temporary ones were renamed over their targets and none stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

  EXPECT_EQ(PluginStore::export_to_folder(store.entries, "org.example.none", temp.path, true).error().message,
            "no such plugin");
  // An id without a dot is used whole.
  EXPECT_EQ(export_folder("draft-3", "/p"), fs::path("/p/draft-3"));

  // Back in through Import Folder…: the very same texts, not linked.
  delete_plugin(gallery, store, "org.example.round-trip");
  // The entry was deleted just before, so the id is free and the import installs without the
  // replace question.
  import_folder(gallery, store, folder, false);
  EXPECT_EQ(gallery.message, "Added org.example.round-trip.");
  // Compares whole records, so the enabled flag and the missing link are covered along with the
  // texts.
  EXPECT_EQ(store.stored_plugins(), std::vector<kyr_settings::StoredPlugin>{original});
}

TEST_F(PluginStoreTest, DeletedIsAnnouncedOnlyWhenSomethingWasDeleted) {
  ASSERT_TRUE(store.install(std::nullopt, template_plugin("org.example.gone")));
  ASSERT_TRUE(registered("org.example.gone"));
  wait_for_reports(store);  // no validation outlives the test
  gallery.selected = "org.example.gone";
  delete_plugin(gallery, store, "org.example.gone");
  // The message uses the manifest's name, not the id, so the name has to be taken before the entry
  // is gone.
  EXPECT_EQ(gallery.message, "Deleted Brightness / Contrast (GPU).");
  EXPECT_FALSE(gallery.selected);
  EXPECT_TRUE(store.entries.empty());
  EXPECT_FALSE(registered("org.example.gone"));

  gallery.clear_message();
  gallery.selected = "org.example.gone";
  // Nothing is removed this time, so no message appears, but the stale selection is cleared all
  // the same.
  delete_plugin(gallery, store, "org.example.gone");  // gone meanwhile
  EXPECT_FALSE(gallery.message);
  EXPECT_FALSE(gallery.selected);
}

TEST_F(PluginStoreTest, DuplicatesAndTemplatesTakeTheFirstFreeId) {
  ASSERT_TRUE(store.install(std::nullopt, quick_plugin("a.b")));
  // Only builds the record and installs nothing, so "a.b-copy" is still free for the gallery's
  // duplicate below.
  kyr_settings::StoredPlugin copy = PluginStore::duplicate(store.entries, store.entries[0].stored.manifest, "s");
  EXPECT_EQ(kyr_plugins::read_manifest_id(copy.manifest), "a.b-copy");
  EXPECT_NE(copy.manifest.find("name = \"Brightness / Contrast (GPU) copy\""), std::string::npos);
  EXPECT_TRUE(copy.enabled);
  EXPECT_FALSE(copy.linked_folder);
  duplicate_selected(gallery, store, "a.b");
  EXPECT_EQ(gallery.message, "Duplicated as a.b-copy.");
  // "a.b-copy" is now installed, so the search moves on to the suffix "-2".
  duplicate_selected(gallery, store, "a.b");
  EXPECT_EQ(gallery.selected, "a.b-copy-2");
  EXPECT_EQ(kyr_plugins::read_manifest_id(PluginStore::duplicate(store.entries, "name = \"x\"", "").manifest),
            std::nullopt);  // no id to write into: the text stays

  use_template(gallery, store, brightness_contrast());
  auto& editor = *std::get<std::unique_ptr<EditorState>>(gallery.mode);
  EXPECT_EQ(kyr_plugins::read_manifest_id(editor.plugin.manifest), "sample.vendor.my-effect");
  EXPECT_NE(editor.plugin.manifest.find("name = \"My Effect\"\nauthor = \"You\""), std::string::npos);
  EXPECT_EQ(editor.tab, SourceTab::EffectWgsl);
  EXPECT_FALSE(editor.installed_id);
  // The template became an entry only with this save. That is why opening it again below gets
  // "-2", while the editor above had no installed id.
  ASSERT_TRUE(save_edited_plugin(gallery, editor, store));
  EXPECT_EQ(gallery.message, "Saved sample.vendor.my-effect.");
  use_template(gallery, store, brightness_contrast());
  EXPECT_EQ(kyr_plugins::read_manifest_id(std::get<std::unique_ptr<EditorState>>(gallery.mode)->plugin.manifest),
            "sample.vendor.my-effect-2");
}

TEST_F(PluginStoreTest, OnlyTheNewestJobCountsAndAVersionThatPassedKeepsRunning) {
  const std::string id = "org.example.sequence";
  ASSERT_TRUE(store.install(std::nullopt, template_plugin(id)));
  wait_for_reports(store);
  // A copy of the pointer, kept to prove below that the very same compiled version is still
  // running.
  const auto passed = store.find(id)->running;
  ASSERT_TRUE(passed && store.find(id)->passed_validation);

  // A slow valid job, then a quick invalid one: the valid report comes last and is stale.
  ASSERT_TRUE(store.install(id, template_plugin(id, "1.1.0")));
  // Passing the id replaces the entry, which now waits for this job's report instead of the
  // previous one's.
  ASSERT_TRUE(store.install(id, quick_plugin(id)));
  wait_for_reports(store);
  // Once no validation runs, the stale job has reported.
  ASSERT_TRUE(wait_for_workers(std::chrono::duration_cast<std::chrono::milliseconds>(testing::wait_limit)));
  // wait_for_reports stops at the newest job's report, so the older one may still be in the
  // channel. Collecting once more gives it the chance to be applied wrongly.
  store.collect_results();
  const PluginEntry& entry = *store.find(id);
  EXPECT_EQ(status_word(entry.report->status), "Invalid");
  // The menus keep the version that passed validation.
  EXPECT_EQ(entry.running, passed);
  EXPECT_TRUE(registered(id));

  // Off and on again with an Invalid report: the old version does not come back.
  store.set_enabled(id, false);
  store.set_enabled(id, true);
  EXPECT_FALSE(registered(id));
  // Disabling let go of the running version, and the stored texts are now the invalid ones, so
  // enabling has nothing to register.
  EXPECT_FALSE(store.find(id)->running);
}

TEST_F(PluginStoreTest, DisablingTakesThePluginOutOfTheMenusAndEnablingAValidOneBringsItBack) {
  ASSERT_TRUE(store.install(std::nullopt, template_plugin("org.example.toggle")));
  wait_for_reports(store);
  ASSERT_TRUE(registered("org.example.toggle"));
  store.set_enabled("org.example.toggle", false);
  EXPECT_FALSE(registered("org.example.toggle"));
  EXPECT_FALSE(store.find("org.example.toggle")->stored.enabled);
  store.set_enabled("org.example.toggle", true);
  // There is no wait after enabling: the valid report already at hand brings the plugin back at
  // once, marked as validated.
  EXPECT_TRUE(registered("org.example.toggle"));
  EXPECT_TRUE(store.find("org.example.toggle")->passed_validation);
}

TEST(PluginStoreStoredList, AnUndecodableListIsKeptAsideAndTheUserIsToldOnce) {
  TempFolder temp;
  kyr_settings::KeyValueStore key_values(temp.path);
  // The list breaks off inside a string, so it cannot be decoded.
  ASSERT_TRUE(key_values.set(kyr_settings::kPluginsKey, "[{manifest: \"cut off"));
  EventChannel channel = make_event_channel();
  AppShell shell{std::move(channel.receiver), channel.sender};
  shell.restore_stored_state(&key_values);
  EXPECT_TRUE(shell.state.plugins.entries.empty());
  ASSERT_EQ(shell.state.error_notices.size(), 1u);
  EXPECT_NE(shell.state.error_notices[0].find("plugin list"), std::string::npos);
  shell.save_state(&key_values);
  // The save wrote the (empty) list; the undecodable text survives beside it.
  EXPECT_EQ(key_values.get(kyr_settings::kPluginsKey).value(), std::optional<std::string>("[]"));
  // One matching file is enough. The name is tested first, so only files set aside as unreadable
  // are opened, and their content must equal the original text exactly.
  bool kept = false;
  for (const auto& file : fs::directory_iterator(temp.path))
    kept |= file.path().filename().string().find(".unreadable-") != std::string::npos &&
            read_file(file.path()) == "[{manifest: \"cut off";
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace brelva
