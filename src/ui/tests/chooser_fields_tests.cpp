// The in-window chooser's typed fields and keys in headless frames: what is
// typed on the keyboard reaches the chosen path whole, and Escape cancels as
// it cancels a sheet.

#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "headless_imgui.hpp"

#include "platform/file_chooser.hpp"
#include "platform/frame_keys.hpp"
#include "platform/text_field.hpp"
#include "ui/sheets/sheet_frame.hpp"

namespace brelva::ui {
namespace {

namespace fs = std::filesystem;

struct ChooserFields : HeadlessUiTest {
  fs::path folder = fs::temp_directory_path() / ("brelva_chooser_fields_" + std::to_string(::getpid()));

  void SetUp() override {
    HeadlessUiTest::SetUp();
    fs::create_directories(folder);
  }
  void TearDown() override {
    HeadlessUiTest::TearDown();
    fs::remove_all(folder);
  }
  // A frame as the chooser's modal frames run it; whether it was answered.
  static bool frame(platform::ChooserSession& chooser) {
    ImGui::NewFrame();
    platform::begin_frame_keys();
    const bool done = chooser.frame();
    ImGui::Render();
    return done;
  }
  // A frame drawn by `draw` with Escape down (when `escape`) and the
  // modifier `modifier` (null: none) held; whether it was answered.
  template <typename Draw>
  static bool escape_frame(Draw&& draw, bool ImGuiIO::*modifier, bool escape) {
    ImGuiIO& io = ImGui::GetIO();
    if (modifier) io.*modifier = true;
    io.KeysDown[escape_key] = escape;
    ImGui::NewFrame();
    platform::begin_frame_keys();
    const bool done = draw();
    ImGui::Render();
    io.KeysDown[escape_key] = false;
    if (modifier) io.*modifier = false;
    return done;
  }
};

// The name field has the keyboard as the chooser opens, its name selected:
// an emoji, a character of the Private Use Area and the rest typed over it
// are the saved file's name, exactly, with the format's extension.
TEST_F(ChooserFields, ANameTypedWithEmojiIsSavedWhole) {
  FileDialogRequest request;
  request.filters = {{"PNG", {"png"}}};
  request.folder = folder;
  request.file_name = "untitled.png";
  platform::ChooserSession chooser(request, platform::ChooserMode::Save, 0, {});
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(frame(chooser));
  while (chooser.listing()) ASSERT_FALSE(frame(chooser));
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  for (const char32_t c : std::u32string_view(U"a\U0001F600\uE001 b")) platform::add_typed_character(c);
  ASSERT_FALSE(frame(chooser));
  ImGui::GetIO().KeysDown[enter_key] = true;
  bool done = frame(chooser);
  ImGui::GetIO().KeysDown[enter_key] = false;
  for (int i = 0; i < 3 && !done; ++i) done = frame(chooser);
  ASSERT_TRUE(done);
  ASSERT_TRUE(chooser.answer());
  EXPECT_EQ(chooser.answer()->path, folder / "a\U0001F600\uE001 b.png");
}

// Escape cancels a sheet and the chooser by one rule: only with no modifier
// held. With Ctrl, Shift, Alt or Super down it leaves both open.
TEST_F(ChooserFields, EscapeWithAModifierCancelsNeitherASheetNorTheChooser) {
  for (const auto& [name, modifier] : {std::pair{"Ctrl", &ImGuiIO::KeyCtrl}, std::pair{"Shift", &ImGuiIO::KeyShift},
                                       std::pair{"Alt", &ImGuiIO::KeyAlt}, std::pair{"Super", &ImGuiIO::KeySuper},
                                       std::pair{"no modifier", static_cast<bool ImGuiIO::*>(nullptr)}}) {
    SCOPED_TRACE(name);
    const bool cancels = modifier == nullptr;
    const auto sheet = [] { return show_sheet_frame("Escape", 300, "OK", [] { return SheetDecision::None; }) ==
                                   SheetDecision::Cancel; };
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(escape_frame(sheet, nullptr, false));
    EXPECT_EQ(escape_frame(sheet, modifier, true), cancels);
    if (!cancels) {  // the sheet closes for the next case, once Escape was let go
      ASSERT_FALSE(escape_frame(sheet, nullptr, false));
      EXPECT_TRUE(escape_frame(sheet, nullptr, true));
    }

    FileDialogRequest request;
    request.filters = {{"PNG", {"png"}}};
    request.folder = folder;
    platform::ChooserSession chooser(request, platform::ChooserMode::Open, 0, {});
    const auto chooser_frame = [&] { return chooser.frame(); };
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(frame(chooser));
    while (chooser.listing()) ASSERT_FALSE(frame(chooser));
    EXPECT_EQ(escape_frame(chooser_frame, modifier, true), cancels);
  }
}

// The chooser is drawn in whatever size the window manager leaves the
// window, down to a pixel, and is whole again once the window grows back.
TEST_F(ChooserFields, EveryWindowSizeDrawsTheChooser) {
  for (const char* name : {"a.png", "b.png"}) std::ofstream(folder / name) << "x";
  FileDialogRequest request;
  request.filters = {{"PNG", {"png"}}};
  request.folder = folder;
  request.file_name = "untitled.png";
  for (const platform::ChooserMode mode : {platform::ChooserMode::Open, platform::ChooserMode::Save}) {
    platform::ChooserSession chooser(request, mode, 0, {});
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(frame(chooser));
    while (chooser.listing()) ASSERT_FALSE(frame(chooser));
    for (const ImVec2 size : {ImVec2(1, 1), ImVec2(200, 50), ImVec2(1280, 100), ImVec2(1, 820), ImVec2(1280, 820)}) {
      SCOPED_TRACE(size.x * 10000 + size.y);
      ImGui::GetIO().DisplaySize = size;
      for (int i = 0; i < 3; ++i) ASSERT_FALSE(frame(chooser));
    }
  }
}

}  // namespace
}  // namespace brelva::ui
