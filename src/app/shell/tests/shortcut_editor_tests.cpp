// The shortcut editor's rows, its refusals and the bindings it records, and
// the preferences surviving a save and a new start.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/commands/command_text.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/shortcut_editor.hpp"

namespace brelva {
namespace {

const ShortcutEditorRow& row_named(std::string_view label) {
  const auto& rows = shortcut_editor_rows();
  const auto found = std::ranges::find(rows, label, &ShortcutEditorRow::label);
  EXPECT_NE(found, rows.end()) << label;
  return *found;
}

// Presses the keys one frame each while `command` is recorded.
struct Recorder {
  AppState state = default_editor_state();
  PreferencesSheet sheet;

  void record(const Command& command, std::vector<InputEvent> frame) {
    if (sheet.recording != command) toggle_recording(sheet, command);
    capture_shortcut_key(state, sheet, frame);
    EXPECT_TRUE(frame.empty());
  }
  std::optional<std::string> bound(const Command& command) const {
    const auto found = state.shortcut_bindings.find(command_text(command));
    if (found == state.shortcut_bindings.end()) return "<built-in>";
    return found->second;
  }
};

constexpr KeyModifiers ctrl{true, false, false};
constexpr KeyModifiers shift{false, true, false};
constexpr KeyModifiers none{};

TEST(ShortcutEditorRows, MenuPathsGroupsAndTheActionsWithoutAMenuLast) {
  const auto& rows = shortcut_editor_rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().label, "New\u2026");
  EXPECT_EQ(rows.front().group, "File");
  const ShortcutEditorRow& mask = row_named("Mask \u203a Delete Mask");
  EXPECT_EQ(mask.group, "Layers");
  EXPECT_EQ(row_named("Blurs \u203a Gaussian Blur\u2026").group, "Effects");
  // Each command once, at its first place.
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = i + 1; j < rows.size(); ++j) EXPECT_FALSE(rows[i].command == rows[j].command) << rows[j].label;
  std::vector<std::string> last;
  for (std::size_t i = rows.size() - 5; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].group, "Other");
    last.push_back(rows[i].label);
  }
  EXPECT_EQ(last, (std::vector<std::string>{"Swap Colors", "Smaller Brush", "Larger Brush", "Popup Palette",
                                            "Black and White Colors"}));

  // The search ignores letter case and keeps only matching groups.
  std::vector<std::string> groups;
  std::size_t mask_rows = 0;
  for (const ShortcutEditorRow& row : rows)
    if (row_matches_search(row, "MaSk")) {
      if (groups.empty() || groups.back() != row.group) groups.push_back(row.group);
      mask_rows += row.label.starts_with("Mask \u203a ");
    }
  EXPECT_EQ(groups, std::vector<std::string>{"Layers"});
  EXPECT_EQ(mask_rows, 12u);
}

TEST(ShortcutEditor, RefusesChordsInUseAndToolLettersAndStoresTheRest) {
  Recorder r;
  const Command flatten = image_command::Flatten{};
  const Command zoom_to_window = view_command::ZoomToWindow{};

  r.record(flatten, {key_input("B", ctrl)});
  EXPECT_EQ(r.sheet.conflict_message, "Ctrl+B is already used by Zoom to Window.");
  EXPECT_EQ(r.sheet.recording, flatten);
  EXPECT_EQ(r.bound(flatten), "<built-in>");

  // The tool letters: B is the Paintbrush's, S first selects Rectangle Select.
  r.record(flatten, {key_input("B", none)});
  EXPECT_EQ(r.sheet.conflict_message, "B is already used by the Paintbrush tool.");
  r.record(flatten, {key_input("S", none)});
  EXPECT_EQ(r.sheet.conflict_message, "S is already used by the Rectangle Select tool.");
  // The menu bar's own items beside the catalogue are taken too.
  r.record(flatten, {key_input("Q", ctrl)});
  EXPECT_EQ(r.sheet.conflict_message, "Ctrl+Q is already used by Quit Brelva.");

  // Once Zoom to Window lets go of it, Ctrl+B is Flatten's, stored in the
  // settings' text form and shown with this system's key names.
  remove_shortcut(r.state, zoom_to_window);
  EXPECT_EQ(r.bound(zoom_to_window), std::nullopt);
  EXPECT_EQ(current_shortcut(r.state.shortcut_bindings, zoom_to_window), std::nullopt);
  r.state.shortcuts_changed = false;
  // Only the first press of the frame counts; the rest of its keys and text go too.
  r.record(flatten, {key_input("B", ctrl), text_input(InputEvent::Kind::Text, "b"), key_input("C", ctrl)});
  EXPECT_EQ(r.bound(flatten), "Cmd+B");
  EXPECT_EQ(shortcut_text(*current_shortcut(r.state.shortcut_bindings, flatten)), "Ctrl+B");
  EXPECT_FALSE(r.sheet.recording);
  EXPECT_FALSE(r.sheet.conflict_message);
  EXPECT_TRUE(r.state.shortcuts_changed);

  // A command may take the chord it already has; Shift+B is free.
  r.record(flatten, {key_input("B", ctrl)});
  EXPECT_EQ(r.bound(flatten), "Cmd+B");
  const Command resize = image_command::Resize{};
  r.record(resize, {key_input("B", shift)});
  EXPECT_EQ(r.bound(resize), "Shift+B");
  EXPECT_EQ(format_shortcut_name(resize), "Resize\u2026");

  // Escape alone only stops; Shift+Escape is a chord like any other.
  const Command rulers = view_command::ToggleRulers{};
  r.record(rulers, {key_input("Escape", none)});
  EXPECT_FALSE(r.sheet.recording);
  EXPECT_EQ(r.bound(rulers), "<built-in>");
  r.record(rulers, {key_input("Escape", shift)});
  EXPECT_EQ(r.bound(rulers), "Shift+Escape");

  // A removed built-in comes back with "Use the built-in shortcut".
  use_builtin_shortcut(r.state, zoom_to_window);
  EXPECT_EQ(r.bound(zoom_to_window), "<built-in>");
  EXPECT_EQ(shortcut_text(*current_shortcut(r.state.shortcut_bindings, zoom_to_window)), "Ctrl+B");

  // Reset All drops every binding, removals included, and the refusal.
  remove_shortcut(r.state, zoom_to_window);
  r.sheet.conflict_message.emplace(1, 'x');
  reset_all_shortcuts(r.state, r.sheet);
  EXPECT_TRUE(r.state.shortcut_bindings.empty());
  EXPECT_FALSE(r.sheet.conflict_message);
}

TEST(ShortcutEditor, ARecordingClickTogglesAndClearsTheRefusal) {
  PreferencesSheet sheet;
  const Command flatten = image_command::Flatten{};
  sheet.conflict_message = "x";
  toggle_recording(sheet, flatten);
  EXPECT_EQ(sheet.recording, flatten);
  EXPECT_FALSE(sheet.conflict_message);
  toggle_recording(sheet, view_command::ZoomIn{});
  EXPECT_EQ(sheet.recording, Command(view_command::ZoomIn{}));
  toggle_recording(sheet, view_command::ZoomIn{});
  EXPECT_FALSE(sheet.recording);
}

TEST(Preferences, ChangesSurviveASaveAndANewStart) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "brelva-preferences-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  kyr_settings::KeyValueStore store(folder);
  const auto fresh_shell = [] {
    EventChannel channel = make_event_channel();
    return AppShell(std::move(channel.receiver), channel.sender);
  };

  AppShell first = fresh_shell();
  AppState& state = first.state;
  PreferencesSheet sheet;
  sheet.recording = Command(image_command::Flatten{});
  std::vector<InputEvent> keys{key_input("K", KeyModifiers{true, true, false})};
  capture_shortcut_key(state, sheet, keys);
  remove_shortcut(state, view_command::ZoomIn{});
  state.units = kyr_settings::LengthUnit::Centimeters;
  state.grid_color = {255, 0, 0, 128};
  state.popup.recent_sort = kyr_settings::RecentSort::LastUsed;
  state.popup.max_presets = 20;
  state.tablet.eraser_switches_tool = false;
  state.recent_files.clear();
  first.save_state(&store);

  AppShell second = fresh_shell();
  second.restore_stored_state(&store);
  const AppState& again = second.state;
  EXPECT_EQ(again.shortcut_bindings, state.shortcut_bindings);
  EXPECT_EQ(again.shortcut_bindings.at(command_text(image_command::Flatten{})), "Cmd+Shift+K");
  EXPECT_EQ(shortcut_text(*current_shortcut(again.shortcut_bindings, image_command::Flatten{})), "Ctrl+Shift+K");
  EXPECT_EQ(current_shortcut(again.shortcut_bindings, view_command::ZoomIn{}), std::nullopt);
  EXPECT_TRUE(again.shortcuts_changed);
  EXPECT_EQ(again.units, kyr_settings::LengthUnit::Centimeters);
  EXPECT_EQ(again.grid_color, (std::array<std::uint8_t, 4>{255, 0, 0, 128}));
  EXPECT_EQ(again.popup, state.popup);
  EXPECT_FALSE(again.tablet.eraser_switches_tool);
  EXPECT_TRUE(again.recent_files.empty());
  fs::remove_all(folder);
}

}  // namespace
}  // namespace brelva
