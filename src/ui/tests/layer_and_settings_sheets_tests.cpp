// The Layer Properties, New Image, rasterize and Preferences sheets in
// headless frames: opened by their commands, driven by keys.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "app/commands/command_text.hpp"
#include "app/commands/menu_catalogue.hpp"
#include "sheet_frames.hpp"
#include "ui/sheets/plugin_gallery_sheet.hpp"

namespace brelva::ui {
namespace {

using testing::enter_key;
using testing::escape_key;
using LayerAndSettingsSheets = testing::SheetFrames;

TEST_F(LayerAndSettingsSheets, LayerPropertiesShowsEditsLiveAndCancelPutsAllBack) {
  DocumentWindow& window = shell.state.add_untitled_document(32, 32);
  const kyr_doc::LayerProperties before = window.document.layers[0].properties;
  const std::size_t steps = window.history.undo().size();
  queue_command(layer_command::Properties{});
  frame();
  frame();
  ASSERT_EQ(title(), "Layer Properties");
  // The name field has the keyboard from the first frame.
  type("X");
  // The field opens with its text selected: typing replaces it.
  EXPECT_EQ(window.document.layers[0].properties.name, "X");
  // Escape takes one step back: the typed name goes, then the sheet.
  press(escape_key, "Escape");
  EXPECT_EQ(title(), "Layer Properties");
  EXPECT_EQ(window.document.layers[0].properties.name, before.name);
  press(escape_key, "Escape");
  EXPECT_EQ(title(), "<none>");
  EXPECT_EQ(window.document.layers[0].properties, before);
  EXPECT_EQ(window.history.undo().size(), steps);

  queue_command(layer_command::Properties{});
  frame();
  frame();
  type("Y");
  const std::string typed = window.document.layers[0].properties.name;
  EXPECT_TRUE(typed.ends_with("Y")) << typed;
  // Return in the typed field keeps the name and is OK at once.
  press(enter_key, "Enter");
  EXPECT_EQ(title(), "<none>");
  EXPECT_EQ(window.document.layers[0].properties.name, typed);
  ASSERT_EQ(window.history.undo().size(), steps + 1);
  EXPECT_EQ(window.history.undo().back().title, "Layer Name");
}

TEST_F(LayerAndSettingsSheets, ANameWithEmojiSurvivesTheSheetAndAReturnWithoutEditRecordsNothing) {
  DocumentWindow& window = shell.state.add_untitled_document(32, 32);
  window.document.layers[0].properties.name = "a\U0001F600b";
  const std::size_t steps = window.history.undo().size();
  queue_command(layer_command::Properties{});
  frame();
  frame();
  ASSERT_EQ(title(), "Layer Properties");
  frame();
  EXPECT_EQ(window.document.layers[0].properties.name, "a\U0001F600b");
  press(enter_key, "Enter");
  EXPECT_EQ(title(), "<none>");
  EXPECT_EQ(window.document.layers[0].properties.name, "a\U0001F600b");
  EXPECT_EQ(window.history.undo().size(), steps);

  // Typed over on the keyboard, the new name is taken whole: emoji, a
  // character of the range the stand-ins come from, and the emoji the name
  // held before, each exactly.
  queue_command(layer_command::Properties{});
  frame();
  frame();
  type_keys(U"\U0001F680x\uE000\U0001F600");
  press(enter_key, "Enter");
  EXPECT_EQ(window.document.layers[0].properties.name, "\U0001F680x\uE000\U0001F600");
  ASSERT_EQ(window.history.undo().size(), steps + 1);
}

// A sheet that takes the keyboard in its first field opens with that
// field's whole text selected, whichever sheet was open before it and
// wherever that one's caret was left: the second of two renames in a row
// took its typing into the middle of the old name.
TEST_F(LayerAndSettingsSheets, EverySheetOpensWithItsFirstFieldsWholeTextSelected) {
  shell.state.add_untitled_document(64, 48);
  frame();
  struct Case {
    const char* title;
    Command command;
  };
  const Case cases[] = {
      {"Layer Properties", layer_command::Properties{}},
      {"New Image", file_command::New{}},
      {"Resize Image", image_command::Resize{}},
      {"Canvas Size", image_command::CanvasSize{}},
  };
  // Typing goes to a field now, its whole text selected.
  const auto typing_with_all_selected = [] {
    const ImGuiContext& g = *GImGui;
    const ImGuiInputTextState* text = g.ActiveId ? ImGui::GetInputTextState(g.ActiveId) : nullptr;
    if (!text || text->CurLenW == 0) return false;
    return std::min(text->Stb.select_start, text->Stb.select_end) == 0 &&
           std::max(text->Stb.select_start, text->Stb.select_end) == text->CurLenW;
  };
  for (const Case& before : cases)
    for (const Case& next : cases) {
      SCOPED_TRACE(fmt::format("{} after {}", next.title, before.title));
      open(before.command);
      ASSERT_EQ(title(), before.title);
      // A character typed leaves the caret after it; Escape puts the text
      // back with the caret at its end, the next Escape cancels the sheet.
      type("7");
      press(escape_key, "Escape");
      press(escape_key, "Escape");
      ASSERT_EQ(title(), "<none>");
      open(next.command);
      ASSERT_EQ(title(), next.title);
      EXPECT_TRUE(typing_with_all_selected());
      press(escape_key, "Escape");
      ASSERT_EQ(title(), "<none>");
    }
  // Typing replaces the selected name: three renames in a row, each exactly as typed.
  DocumentWindow& window = *shell.state.active_window();
  for (const char* name : {"Alpha", "Beta 2", "Gamma"}) {
    open(layer_command::Properties{});
    type(name);
    press(enter_key, "Enter");
    ASSERT_EQ(title(), "<none>");
    EXPECT_EQ(window.document.layers[0].properties.name, name);
  }
}

TEST_F(LayerAndSettingsSheets, NewImageMakesTheRememberedSizeAndRefusesOneTooLarge) {
  shell.new_image_width = 300;
  shell.new_image_height = 200;
  queue_command(file_command::New{});
  frame();
  ASSERT_EQ(title(), "New Image");
  press(enter_key, "Enter");
  EXPECT_EQ(title(), "<none>");
  ASSERT_EQ(shell.state.windows.size(), 1u);
  EXPECT_EQ(shell.state.windows[0].document.width, 300u);
  EXPECT_EQ(shell.state.windows[0].document.height, 200u);

  NewImageSheet huge;
  huge.width = 30000;
  huge.height = 30000;
  shell.sheet_request = huge;
  frame();
  press(enter_key, "Enter");
  // Nothing is allocated; the sheet stays open with the reason, the size is not remembered.
  EXPECT_EQ(title(), "New Image");
  EXPECT_EQ(shell.state.windows.size(), 1u);
  EXPECT_EQ(shell.new_image_width, 300u);
  press(escape_key, "Escape");
  EXPECT_EQ(title(), "<none>");
}

// Escape and Return typed at an open list are the list's: Escape closes it
// alone and the width typed before it stays, Return decides nothing.
TEST_F(LayerAndSettingsSheets, EscapeAtAnOpenListClosesTheListAndKeepsTheSheet) {
  // Open over the sheet's own modal layer.
  const auto list_open = [] { return GImGui->OpenPopupStack.Size > 1; };
  queue_command(file_command::New{});
  frame();
  frame();
  ASSERT_EQ(title(), "New Image");
  type("1234");
  // The Preset list is the body's first row, to the right of its label.
  const ImGuiWindow* body = nullptr;
  for (const ImGuiWindow* window : GImGui->Windows)
    if (window->Active && std::string_view(window->Name).find("sheet_body/New Image") != std::string_view::npos)
      body = window;
  ASSERT_NE(body, nullptr);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(body->Pos.x + 150.0f, body->Pos.y + ImGui::GetFrameHeight() / 2.0f);
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  ASSERT_TRUE(list_open());
  press(enter_key, "Enter");
  EXPECT_TRUE(list_open());
  press(escape_key, "Escape");
  EXPECT_FALSE(list_open());
  EXPECT_EQ(title(), "New Image");
  press(enter_key, "Enter");
  EXPECT_EQ(title(), "<none>");
  ASSERT_EQ(shell.state.windows.size(), 1u);
  EXPECT_EQ(shell.state.windows[0].document.width, 1234u);
}

TEST_F(LayerAndSettingsSheets, RasterizePromptConfirmsAndQueuesItsCommandAgain) {
  shell.state.add_untitled_document(8, 8);
  RasterizePrompt prompt;
  prompt.message = "\u201cTitle\u201d is a text layer.";
  prompt.button = "Rasterize and Apply";
  prompt.follow_up = Command(image_command::Flatten{});
  shell.sheet_request = prompt;
  ImGui::NewFrame();
  per_frame_ui(shell, memory, toolkit);
  ImGui::Render();
  EXPECT_EQ(title(), "Rasterize Layer");
  ImGui::GetIO().KeysDown[enter_key] = true;
  ImGui::NewFrame();
  per_frame_ui(shell, memory, toolkit);
  ImGui::Render();
  EXPECT_EQ(title(), "<none>");
  const std::vector<Command> queued = take_queued_commands();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], Command(image_command::Flatten{}));
}

// Quit asked for under any sheet (Quit's chord, or the window's close
// button) cancels the sheet as Escape would, what it showed on the canvas
// put back, and asks for the close again, the review of unsaved images
// following; the Plugin Gallery goes from its source editor too. A shortcut
// being recorded takes Quit's chord as a key of its own instead.
TEST_F(LayerAndSettingsSheets, QuitCancelsEverySheetAndAsksForTheCloseAgain) {
  DocumentWindow& window = shell.state.add_untitled_document(48, 40);
  const kyr_doc::LayerProperties before = window.document.layers[0].properties;
  const InputEvent ctrl_q = key_input("Q", {true, false, false});
  struct Case {
    const char* title;
    std::function<void()> open;
  };
  const Case cases[] = {
      {"Layer Properties",
       [&] {
         open(layer_command::Properties{});
         type("Renamed");
         ASSERT_EQ(window.document.layers[0].properties.name, "Renamed");
       }},
      {"New Image", [&] { open(file_command::New{}); }},
      {"Resize Image", [&] { open(image_command::Resize{}); }},
      {"Levels", [&] { open(effect_command::Adjustment{kyr_effects::AdjustmentKind::Levels}); }},
      {"Curves", [&] { open(effect_command::Adjustment{kyr_effects::AdjustmentKind::Curves}); }},
      {"Plugin Gallery", [&] { open(effect_command::Gallery{}); }},
      {"Plugin Gallery",
       [&] {
         open(effect_command::Gallery{});
         dynamic_cast<PluginGalleryDialog&>(*shell.sheet).state().mode = std::make_unique<EditorState>();
         frame();
       }},
      {"Preferences", [&] { open(window_command::Preferences{}); }},
      {"About Brelva", [&] { open(window_command::About{}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    c.open();
    ASSERT_EQ(title(), c.title);
    toolkit.keyboard.push_back(ctrl_q);
    frame();
    ASSERT_TRUE(std::exchange(toolkit.close_requested, false)) << "Quit's chord reaches past the sheet";
    // The window's next frame takes the close: the sheet goes first, and the close is asked for again.
    toolkit.close_request = true;
    frame();
    EXPECT_EQ(title(), "<none>");
    EXPECT_TRUE(std::exchange(toolkit.close_requested, false));
    EXPECT_FALSE(toolkit.close_request);
    EXPECT_FALSE(shell.sheet_giving_way);
    EXPECT_EQ(window.document.layers[0].properties, before);
    EXPECT_TRUE(window.history.undo().empty());
    EXPECT_EQ(shell.state.windows.size(), 1u);
  }

  PreferencesSheet recording;
  recording.tab = 3;
  recording.recording = Command(image_command::Flatten{});
  shell.sheet_request = recording;
  frame();
  press('Q', "Q", KeyModifiers{true, false, false});
  // The recording takes it, and tells that Quit has it already.
  EXPECT_EQ(title(), "Preferences");
  EXPECT_FALSE(toolkit.close_requested);
  EXPECT_FALSE(shell.sheet_giving_way);
  EXPECT_TRUE(shell.state.shortcut_bindings.empty());
}

TEST_F(LayerAndSettingsSheets, PreferencesRecordAChordAndEscapeFirstStopsRecording) {
  queue_command(window_command::KeyboardShortcuts{});
  frame();
  ASSERT_EQ(title(), "Preferences");

  // A recording under way: the first press of the frame becomes the binding.
  PreferencesSheet recording;
  recording.tab = 3;
  recording.recording = Command(image_command::Flatten{});
  shell.sheet_request = recording;
  frame();
  press(escape_key, "Escape");
  // The first Escape only ends the recording; nothing is bound.
  EXPECT_EQ(title(), "Preferences");
  EXPECT_TRUE(shell.state.shortcut_bindings.empty());
  press(escape_key, "Escape");
  EXPECT_EQ(title(), "<none>");

  shell.sheet_request = recording;
  frame();
  press('K', "K", KeyModifiers{true, true, false});
  EXPECT_EQ(title(), "Preferences");
  EXPECT_EQ(shell.state.shortcut_bindings.at(command_text(image_command::Flatten{})), "Cmd+Shift+K");
  // The key table of the next frames answers to it, once no sheet holds the keyboard.
  press(escape_key, "Escape");
  ASSERT_EQ(title(), "<none>");
  shell.per_frame_logic(toolkit);
  EXPECT_TRUE(std::ranges::any_of(shell.frame_shortcuts, [](const ShortcutPair& pair) {
    return pair.second == Command(image_command::Flatten{}) && shortcut_text(pair.first) == "Ctrl+Shift+K";
  }));
}

}  // namespace
}  // namespace brelva::ui
