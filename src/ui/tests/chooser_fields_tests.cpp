// The in-window chooser's typed fields in headless frames: what is typed on
// the keyboard reaches the chosen path whole.

#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "headless_imgui.hpp"

#include "platform/file_chooser.hpp"
#include "platform/frame_keys.hpp"
#include "platform/text_field.hpp"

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

}  // namespace
}  // namespace brelva::ui
