/*
 * Exercises the brush actions on real application state, from picking and renaming to saving,
 * reloading, importing and exporting. Library tests call the actions directly and inspect the
 * slot, pen width, tags and notices; the dialog test drives the shell with scripted answers. Tests
 * that touch the disk work in a temporary folder of their own. The long action test is one
 * sequence, in which later steps depend on the names and sizes left by earlier ones.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "app/brushes/brush_library.hpp"
#include "app/shell/open_flow.hpp"
#include "app/shell/shell.hpp"
#include "app/tests/fake_dialogs.hpp"
#include "kyr_brush/brush_import.hpp"
#include "kyr_brush/builtin_presets.hpp"
#include "kyr_settings/brushes.hpp"

namespace brelva {
namespace {

namespace fs = std::filesystem;
using kyr_brush::BrushPreset;
using kyr_tools::ToolKind;

// Starts from one complete preset and changes only name and size, so brushes made here differ in
// nothing else.
BrushPreset named(std::string name, float size = 10.0f) {
  BrushPreset preset = kyr_brush::brush_preset_named_brush();
  preset.name = std::move(name);
  preset.size = size;
  return preset;
}

std::vector<std::string> names(const std::vector<BrushPreset>& presets) {
  std::vector<std::string> out;
  for (const BrushPreset& p : presets) out.push_back(p.name);
  return out;
}

// Owns a folder on disk for one test. Declare it before whatever uses the folder, so that it is
// destroyed last.
struct TempFolder {
  fs::path path;
  TempFolder() {
    // `mkdtemp` overwrites the X characters in place, which is why the pattern is a modifiable
    // string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "brelva-brushes-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path); }
};

AppShell fresh_shell() {
  // Only the receiver is moved out of the channel; the sender is a separate member and can still
  // be read in the same call.
  EventChannel channel = make_event_channel();
  return AppShell(std::move(channel.receiver), channel.sender);
}

TEST(BrushLibrary, BuiltInPresetsAreThereFromTheStart) {
  const AppShell shell = fresh_shell();
  // Compares names and order with the source list, not the contents of the presets.
  EXPECT_EQ(names(shell.state.builtin_brushes), names(kyr_brush::builtin_brush_presets()));
  EXPECT_EQ(shell.state.brush_tags.tags.at("Favorites").size(), 8u);
}

// Every action on a library of built-in and user presets, then the library and
// tags saved and read back through the store.
TEST(BrushLibrary, EveryActionSurvivesSaveAndReload) {
  TempFolder folder;
  kyr_settings::KeyValueStore store(folder.path);
  AppShell shell = fresh_shell();
  AppState& state = shell.state;
  // "My brush" and "Inky" exist only in the library, while "Hard Round" in the tag is a built-in
  // preset. Later steps need both kinds.
  state.brush_library = {named("My brush", 20), named("Inky", 7)};
  state.brush_tags.tags["Inks"] = {"Inky", "Hard Round"};

  // Picking clamps the pen width; a tool without a slot works on the Paintbrush's.
  state.tool_kind = ToolKind::Text;
  // The Text tool has no slot, so the pick has to land in the Paintbrush's. Size 2000 is cut to
  // 500, and 0.5 below is raised to 1.
  apply_brush_grid_action(state, {BrushGridAction::Pick{named("My brush", 2000)}});
  EXPECT_EQ(state.env.brushes.paint.name, "My brush");
  EXPECT_EQ(state.env.pen_width, 500.0f);
  apply_brush_grid_action(state, {BrushGridAction::Pick{named("My brush", 0.5f)}});
  EXPECT_EQ(state.env.pen_width, 1.0f);

  // Save as New numbers the copies and puts each into the slot.
  state.tool_kind = ToolKind::Paintbrush;
  // Differs from the picked size, so the last check of this step shows that copies are stored at
  // the pen width.
  state.env.pen_width = 33;
  brush_save_as_new(state, working_brush(state).preset);
  EXPECT_EQ(state.env.brushes.paint.name, "My brush 2");
  // The slot now holds "My brush 2". Its number is stripped, "My brush" and "My brush 2" are
  // taken, and so the next copy is number 3.
  brush_save_as_new(state, working_brush(state).preset);
  EXPECT_EQ(state.env.brushes.paint.name, "My brush 3");
  EXPECT_EQ(state.brush_library.back().size, 33.0f);

  // Only the pen width changed: not modified. Spacing changed: Update stores it, Reset brings it back.
  state.env.pen_width = 40;
  EXPECT_FALSE(working_brush(state).modified);
  // Edits the slot directly, as a control of the section would, without touching the library.
  state.env.brushes.paint.spacing = 0.5f;
  WorkingBrush working = working_brush(state);
  EXPECT_TRUE(working.modified);
  EXPECT_TRUE(working.in_library);
  // Stores spacing 0.5 together with the current pen width of 40, which is why the reset below
  // brings back both values.
  brush_update(state, working.preset);
  EXPECT_FALSE(working_brush(state).modified);
  state.env.brushes.paint.spacing = 0.9f;
  state.env.pen_width = 5;
  brush_reset(state, "My brush 3");
  EXPECT_EQ(state.env.brushes.paint.spacing, 0.5f);
  EXPECT_EQ(state.env.pen_width, 40.0f);

  // Tags: a typed tag is trimmed and added once; blanks do nothing; toggling removes.
  apply_brush_grid_action(state, {BrushGridAction::NewTag{"My brush 3", "  Inks "}});
  // A plain toggle would take the brush out of the tag again; the expected list shows that it
  // stays, and stays once.
  apply_brush_grid_action(state, {BrushGridAction::NewTag{"My brush 3", "Inks"}});
  apply_brush_grid_action(state, {BrushGridAction::NewTag{"My brush 3", "   "}});
  EXPECT_EQ(state.brush_tags.tags.at("Inks"), (std::vector<std::string>{"Inky", "Hard Round", "My brush 3"}));
  apply_brush_grid_action(state, {BrushGridAction::ToggleTag{"Inky", "Inks"}});
  // Toggling under another tag must leave "Inks" alone; the list loses "Inky" only through the
  // line before.
  apply_brush_grid_action(state, {BrushGridAction::ToggleTag{"Inky", "Later"}});
  EXPECT_EQ(state.brush_tags.tags.at("Inks"), (std::vector<std::string>{"Hard Round", "My brush 3"}));

  // Renaming a library preset to a built-in name numbers it and rewrites the tags.
  brush_rename(state, "  Hard Round ");
  EXPECT_EQ(state.env.brushes.paint.name, "Hard Round 2");
  EXPECT_EQ(state.brush_tags.tags.at("Inks"), (std::vector<std::string>{"Hard Round", "Hard Round 2"}));
  brush_rename(state, "   ");
  EXPECT_EQ(state.env.brushes.paint.name, "Hard Round 2");

  // Renaming a built-in preset adds a library entry at the pen width.
  put_brush_in_slot(state, *stored_brush_named(state, "Soft Round"));
  state.env.pen_width = 77;
  // "Soft Round" has no library entry, so the rename appends one and the built-in preset keeps its
  // name.
  brush_rename(state, "Big soft");
  EXPECT_EQ(state.brush_library.back().name, "Big soft");
  EXPECT_EQ(state.brush_library.back().size, 77.0f);
  EXPECT_EQ(state.builtin_brushes[2].name, "Soft Round");

  // Deleting forgets the name in the tags, unless a built-in preset keeps it.
  state.brush_library.push_back(named("Hard Round"));
  brush_delete(state, "Hard Round 2");
  brush_delete(state, "Hard Round");
  EXPECT_EQ(state.brush_tags.tags.at("Inks"), (std::vector<std::string>{"Hard Round"}));
  // "My brush 3" is missing because it was renamed to "Hard Round 2" and then deleted; the others
  // keep the order in which they were added.
  EXPECT_EQ(names(state.brush_library),
            (std::vector<std::string>{"My brush", "Inky", "My brush 2", "Big soft"}));

  // Copies taken before saving, so the reloaded shell is compared with the state as it was at that
  // moment.
  const std::vector<BrushPreset> library = state.brush_library;
  const kyr_settings::BrushTags tags = state.brush_tags;
  shell.save_state(&store);
  AppShell reloaded = fresh_shell();
  reloaded.restore_stored_state(&store);
  EXPECT_EQ(reloaded.state.brush_library, library);
  EXPECT_EQ(reloaded.state.brush_tags, tags);
  // A notice here would mean that the restore had something to report about the stored data.
  EXPECT_TRUE(reloaded.state.notices.empty());
}

// Save as New copies a brush's tips into the stored library too: past the
// library's bound the copy is refused with a notice, as an import is.
TEST(BrushLibrary, SaveAsNewPastTheLibrarysBoundIsRefused) {
  AppShell shell = fresh_shell();
  AppState& state = shell.state;
  BrushPreset large = named("Large", 20);
  // Each tip has 2000 × 1000 = 2,000,000 pixels, large enough for a handful of copies to reach the
  // bound.
  large.tip = kyr_brush::TipShape{
      kyr_brush::TipShape::Image{kyr_brush::TipImage(2000, 1000, std::vector<std::uint8_t>(2000 * 1000, 9))}};
  state.tool_kind = ToolKind::Paintbrush;
  put_brush_in_slot(state, large);
  // "Large" itself is not stored at first, so the nine copies are named "Large", "Large 2" and so
  // on up to "Large 9".
  for (int i = 0; i < 9; ++i) brush_save_as_new(state, working_brush(state).preset);
  ASSERT_EQ(state.brush_library.size(), 9u);
  EXPECT_TRUE(state.error_notices.empty());
  const std::string slot = state.env.brushes.paint.name;
  // The tenth copy is refused. The library keeps nine entries and the slot keeps "Large 9",
  // because the slot is filled only after the copy has been stored.
  brush_save_as_new(state, working_brush(state).preset);
  EXPECT_EQ(state.brush_library.size(), 9u);
  EXPECT_EQ(state.env.brushes.paint.name, slot);
  ASSERT_EQ(state.error_notices.size(), 1u);
  // Checks the library's own sentence and the start of the reason joined to it, but not the
  // figures that follow.
  EXPECT_NE(state.error_notices[0].find("was not added to the brush library. The brush library would pass"),
            std::string::npos)
      << state.error_notices[0];
}

TEST(BrushLibrary, ModifiedComparesEveryFieldButTheSize) {
  AppState state = default_editor_state();
  // A copy, whose tip still shares its pixels with the stored preset. Without that sharing even
  // the unchanged case would count as modified.
  const BrushPreset chalk = *stored_brush_named(state, "Chalk");
  struct Case {
    const char* what;
    std::function<void(BrushPreset&)> change;
    bool modified;
  };
  // The size case changes the slot's own size, which `working_brush` replaces with the pen width.
  // The tip case builds an image of equal content in a new object, which must count as a change.
  const std::vector<Case> cases{
      {"nothing", [](BrushPreset&) {}, false},
      {"size", [](BrushPreset& p) { p.size = 3; }, false},
      {"spacing", [](BrushPreset& p) { p.spacing += 0.01f; }, true},
      {"angle 0 to -0", [](BrushPreset& p) { p.angle = -0.0f; }, true},
      {"airbrush", [](BrushPreset& p) { p.airbrush = 20; }, true},
      {"same tip image content, another object",
       [](BrushPreset& p) { p.tip = kyr_brush::TipShape{kyr_brush::TipShape::Image{kyr_brush::chalk_tip_image()}}; },
       true},
      {"name nowhere", [](BrushPreset& p) { p.name = "Unknown"; }, true},
  };
  for (const Case& c : cases) {
    // Every case starts from the unchanged preset, so edits do not add up from one case to the
    // next.
    put_brush_in_slot(state, chalk);
    c.change(state.env.brushes.paint);
    const WorkingBrush working = working_brush(state);
    EXPECT_EQ(working.modified, c.modified) << c.what;
    // "Chalk" is only built in and "Unknown" is stored nowhere, so no case may report a library
    // entry.
    EXPECT_FALSE(working.in_library) << c.what;
  }
  BrushPreset nan = named("NaN");
  // An ordinary `==` would call a preset with a NaN field different from itself, and it would show
  // as modified forever.
  nan.flow = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(brush_presets_differ(nan, nan));
}

TEST(BrushLibrary, UniqueNames) {
  AppState state = default_editor_state();
  // "Brush" is in the library so that the names reduced to nothing, "123" and the blanks, also
  // have to be numbered.
  state.brush_library = {named("My brush"), named("Brush")};
  const struct {
    const char* wanted;
    const char* expected;
  } cases[] = {{"My brush", "My brush 2"}, {"My brush 7", "My brush 2"}, {"Solo 2", "Solo"},
               {"123", "Brush 2"},        {"   ", "Brush 2"},           {"Soft Round", "Soft Round 2"}};
  for (const auto& c : cases)
    EXPECT_EQ(unique_brush_name(state.brush_library, state.builtin_brushes, c.wanted), c.expected) << c.wanted;
}

TEST(BrushTags, FilteringByTag) {
  AppState state = default_editor_state();
  // "Hard Round" also exists as a built-in preset; the size of 99 shows which of the two was
  // returned.
  state.brush_library = {named("Hard Round", 99), named("Mine")};
  // "Gone" names no preset and comes first, so a limit of 2 has to skip it and still return two.
  // The empty tags serve the check of the tag order at the end.
  state.brush_tags.tags = {{"Mixed", {"Gone", "Mine", "Hard Round", "Pencil"}}, {"Empty", {}}, {"b", {}}, {"A", {}},
                           {"a", {}}};
  const struct {
    const char* tag;
    std::size_t limit;
    std::vector<std::string> expected;
  } cases[] = {
      {"Mixed", 10, {"Mine", "Hard Round", "Pencil"}},
      {"Mixed", 2, {"Mine", "Hard Round"}},
      {"Mixed", 0, {}},
      {"Empty", 10, {}},
      {"Missing", 10, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const BrushPreset* p : presets_in_tag(state, c.tag, c.limit)) got.push_back(p->name);
    EXPECT_EQ(got, c.expected) << c.tag << " " << c.limit;
  }
  // The library's preset wins over the built-in one of the same name.
  EXPECT_EQ(presets_in_tag(state, "Mixed", 10)[1]->size, 99.0f);
  // "Favorites" leads although the map set above does not contain it. The others follow without
  // regard to case, "A" before "a".
  EXPECT_EQ(kyr_settings::brush_tag_names(state.brush_tags),
            (std::vector<std::string>{"Favorites", "A", "a", "b", "Empty", "Mixed"}));
}

TEST(BrushFiles, ExportThenImportGivesAnEqualPreset) {
  TempFolder folder;
  AppState state = default_editor_state();
  for (const char* name : {"Chalk", "Splatter", "Wet Paint", "Ink Pen"}) {
    BrushPreset preset = *stored_brush_named(state, name);
    // An optional field with a fraction, so the round trip covers its presence as well as its
    // value.
    preset.airbrush = 12.5f;
    const fs::path target = folder.path / kyr_brush::brush_export_file_name(preset.name);
    ASSERT_TRUE(write_brush_preset_file(preset, target).has_value());
    std::ifstream in(target, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto imported = kyr_brush::import_brush_file(target.string(),
                                                       {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    ASSERT_TRUE(imported.has_value()) << name;
    ASSERT_EQ(imported->presets.size(), 1u);
    // The import is expected to return the sanitized form, so the original is sanitized before the
    // comparison.
    EXPECT_EQ(imported->presets[0], preset.sanitize()) << name;
  }
  // Four exports must leave exactly four entries, so a leftover temporary file would fail the
  // test.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator{}), 4);
}

TEST(BrushFiles, DialogsAndAFailedExport) {
  TempFolder folder;
  AppShell shell = fresh_shell();
  auto owned = std::make_unique<testing::FakeDialogs>();
  // The shell takes ownership below; this reference stays valid because the object itself does not
  // move.
  testing::FakeDialogs& dialogs = *owned;
  shell.dialogs = std::move(owned);
  AppState& state = shell.state;

  // Import: the first dialog starts nowhere, the next in the folder used last; the files go to the opener.
  dialogs.open_answers = {{folder.path / "sub" / "a.gbr", folder.path / "sub" / "b.kpp"}, {}};
  state.brush_files.import = true;
  run_brush_file_requests(shell);
  state.brush_files.import = true;
  run_brush_file_requests(shell);
  ASSERT_EQ(dialogs.requests.size(), 2u);
  EXPECT_FALSE(dialogs.requests[0].folder.has_value());
  // The folder remembered is the parent of the chosen files. It need not exist, as nothing here
  // creates "sub".
  EXPECT_EQ(dialogs.requests[1].folder, folder.path / "sub");
  EXPECT_EQ(dialogs.requests[0].filters[0].extensions, (std::vector<std::string>{"gbr", "gih", "vbr", "kpp", "json"}));
  EXPECT_EQ(shell.pending_open.size(), 2u);

  // Export proposes a file name without separators and starts nowhere.
  BrushPreset preset = named("a/b:c");
  dialogs.save_answers = {folder.path / "a-b-c.json"};
  state.brush_files.export_preset = preset;
  run_brush_file_requests(shell);
  EXPECT_EQ(dialogs.requests.back().file_name, "a-b-c.json");
  EXPECT_FALSE(dialogs.requests.back().folder.has_value());
  EXPECT_TRUE(fs::exists(folder.path / "a-b-c.json"));
  EXPECT_TRUE(dialogs.errors.empty());

  // A target that cannot be replaced: the error shows, the target stays and no temporary file is left.
  fs::create_directory(folder.path / "taken.json");
  fs::create_directory(folder.path / "taken.json" / "inside");
  dialogs.save_answers = {folder.path / "taken.json", folder.path / "missing" / "x.json"};
  for (int i = 0; i < 2; ++i) {
    state.brush_files.export_preset = preset;
    run_brush_file_requests(shell);
  }
  ASSERT_EQ(dialogs.errors.size(), 2u);
  EXPECT_EQ(dialogs.errors[0].title, "The brush could not be exported.");
  EXPECT_FALSE(dialogs.errors[0].text.empty());
  EXPECT_TRUE(fs::is_directory(folder.path / "taken.json" / "inside"));
  // A failed export must not create the folder it lacked.
  EXPECT_FALSE(fs::exists(folder.path / "missing"));
  for (const auto& entry : fs::directory_iterator(folder.path))
    EXPECT_EQ(entry.path().string().find("brelva-tmp"), std::string::npos) << entry.path();

  // A cancelled dialog writes nothing.
  state.brush_files.export_preset = preset;
  run_brush_file_requests(shell);
  EXPECT_EQ(dialogs.errors.size(), 2u);
}

}  // namespace
}  // namespace brelva
