// Escape cancels a sheet and an in-window dialog by one rule: only with no
// modifier held. Escape with Ctrl, Shift, Alt or Super leaves both open.

#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "headless_imgui.hpp"

#include "platform/file_chooser.hpp"
#include "platform/frame_keys.hpp"
#include "ui/sheets/sheet_frame.hpp"

namespace brelva::ui {
namespace {

namespace fs = std::filesystem;

struct DialogEscape : HeadlessUiTest {
  fs::path folder = fs::temp_directory_path() / ("brelva_dialog_escape_" + std::to_string(::getpid()));

  void SetUp() override {
    HeadlessUiTest::SetUp();
    fs::create_directories(folder);
  }
  void TearDown() override {
    HeadlessUiTest::TearDown();
    fs::remove_all(folder);
  }
  // A frame with Escape held down by `modifier` (null: none) when `escape`;
  // whether the dialog drawn by `draw` was answered.
  template <typename Draw>
  static bool frame(Draw&& draw, bool ImGuiIO::*modifier, bool escape) {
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

TEST_F(DialogEscape, EscapeWithAModifierCancelsNeitherASheetNorTheChooser) {
  for (const auto& [name, modifier] : {std::pair{"Ctrl", &ImGuiIO::KeyCtrl}, std::pair{"Shift", &ImGuiIO::KeyShift},
                                       std::pair{"Alt", &ImGuiIO::KeyAlt}, std::pair{"Super", &ImGuiIO::KeySuper},
                                       std::pair{"no modifier", static_cast<bool ImGuiIO::*>(nullptr)}}) {
    SCOPED_TRACE(name);
    const bool cancels = modifier == nullptr;
    const auto sheet = [] { return show_sheet_frame("Escape", 300, "OK", [] { return SheetDecision::None; }) ==
                                   SheetDecision::Cancel; };
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(frame(sheet, nullptr, false));
    EXPECT_EQ(frame(sheet, modifier, true), cancels);
    if (!cancels) {  // the sheet closes for the next case, once Escape was let go
      ASSERT_FALSE(frame(sheet, nullptr, false));
      EXPECT_TRUE(frame(sheet, nullptr, true));
    }

    FileDialogRequest request;
    request.filters = {{"PNG", {"png"}}};
    request.folder = folder;
    platform::ChooserSession chooser(request, platform::ChooserMode::Open, 0, {});
    const auto chooser_frame = [&] { return chooser.frame(); };
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(frame(chooser_frame, nullptr, false));
    while (chooser.listing()) ASSERT_FALSE(frame(chooser_frame, nullptr, false));
    EXPECT_EQ(frame(chooser_frame, modifier, true), cancels);
  }
}

}  // namespace
}  // namespace brelva::ui
