/*
 * Checks the walks over a menu tree: applying stored chord bindings, collecting the commands that
 * have chords, and listing the rows of a shortcut editor. These tests share view_menu(), which
 * builds a new tree on every call, so a chord changed in one test cannot reach another. The
 * name_of and parse helpers supply the two conversions that applying bindings needs, from a
 * command to its key in the map and from stored text to a chord. The last test covers joining the
 * file extensions of several image formats.
 */
#include <gtest/gtest.h>

#include "kyr_settings/menu_walk.hpp"

using namespace kyr_settings;

namespace {

// A stand-in for the shell's command and chord: a command is its name, a chord its key text.
using Entry = MenuEntry<std::string, std::string>;

// Without a chord argument the entry holds nullopt, and the collecting walk then leaves the item
// out.
Entry item(std::string label, std::string command, std::optional<std::string> chord = std::nullopt) {
  Entry entry;
  entry.kind = Entry::Kind::Item;
  entry.label = std::move(label);
  entry.command = std::move(command);
  entry.chord = std::move(chord);
  return entry;
}

Entry submenu(std::string title, std::vector<Entry> entries) {
  Entry entry;
  entry.kind = Entry::Kind::Submenu;
  entry.label = std::move(title);
  entry.entries = std::move(entries);
  return entry;
}

Entry separator() {
  Entry entry;
  entry.kind = Entry::Kind::Separator;
  return entry;
}

const auto name_of = [](const std::string& command) -> const std::string& { return command; };
// Refuses empty text and text that ends in a plus, so "Cmd+" gives no chord while "Cmd+=" does.
const auto parse = [](const std::string& text) -> std::optional<std::string> {
  if (text.empty() || text.ends_with("+")) return std::nullopt;
  return text;
};

std::vector<Entry> view_menu() {
  return {item("Zoom In", "View(ZoomIn)", "Cmd+="), separator(),
          submenu("Units", {item("Pixels", "View(Pixels)"), item("Inches", "View(Inches)", "Cmd+I")}),
          item("Actual Size", "View(ActualSize)", "Cmd+0")};
}

}  // namespace

TEST(MenuWalk, BindingsReplaceRemoveOrKeepChords) {
  auto entries = view_menu();
  const ShortcutBindings bindings = {{"View(ZoomIn)", "Cmd+Shift+Z"},
                                     {"View(Inches)", std::nullopt},
                                     {"View(ActualSize)", "Cmd+"},  // no valid chord
                                     {"Edit(Nothing)", "Cmd+X"}};
  // A binding to nullopt and one whose text parse refuses both clear the default chord.
  apply_shortcut_bindings(entries, bindings, name_of, parse);
  EXPECT_EQ(entries[0].chord, "Cmd+Shift+Z");
  EXPECT_EQ(entries[2].entries[0].chord, std::nullopt);
  EXPECT_EQ(entries[2].entries[1].chord, std::nullopt);
  EXPECT_EQ(entries[3].chord, std::nullopt);  // not its default Cmd+0

  auto untouched = view_menu();
  apply_shortcut_bindings(untouched, ShortcutBindings{}, name_of, parse);
  EXPECT_EQ(untouched[3].chord, "Cmd+0");
}

TEST(MenuWalk, CollectsItemsWithChordsInOrder) {
  std::vector<std::pair<std::string, std::string>> pairs;
  collect_menu_commands(view_menu(), pairs);
  // The walk goes down into a submenu where it stands, so Inches comes between the two outer
  // items. Pixels has no chord and is left out.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Cmd+=", "View(ZoomIn)"}, {"Cmd+I", "View(Inches)"}, {"Cmd+0", "View(ActualSize)"}};
  EXPECT_EQ(pairs, expected);
}

TEST(MenuWalk, ShortcutEditorPathsListEachCommandOnce) {
  std::vector<ShortcutEditorRow<std::string, std::string>> rows;
  shortcut_editor_paths("View", "", view_menu(), rows);
  shortcut_editor_paths("Window", "", {item("Zoom In", "View(ZoomIn)"), item("Tile", "Window(Tile)")}, rows);
  // The View menu gives four rows, its submenu items included. The Window menu adds only Tile,
  // since View(ZoomIn) already has a row from the first call: 4 + 1 = 5.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].path, "Zoom In");
  EXPECT_EQ(rows[0].group, "View");
  EXPECT_EQ(rows[1].path, "Units \u203a Pixels");
  EXPECT_EQ(rows[1].group, "View");
  EXPECT_EQ(rows[2].chord, "Cmd+I");
  EXPECT_EQ(rows[4].path, "Tile");
  EXPECT_EQ(rows[4].group, "Window");
}

TEST(MenuWalk, ExtensionsOfFormatsInOrder) {
  const kyr_io::ImageFormat formats[] = {kyr_io::ImageFormat::Jpeg, kyr_io::ImageFormat::Png};
  const auto extensions = extensions_of_formats(formats);
  const auto jpeg = kyr_io::format_extensions(kyr_io::ImageFormat::Jpeg);
  // Png adds exactly one extension after those of Jpeg.
  ASSERT_EQ(extensions.size(), jpeg.size() + 1);
  EXPECT_EQ(extensions.front(), jpeg.front());
  EXPECT_EQ(extensions.back(), "png");
}
