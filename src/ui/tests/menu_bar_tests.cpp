#include "ui/menu_bar.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/command_queue.hpp"
#include "app/shell.hpp"

namespace brelva::ui {
namespace {

struct HeadlessMenuBar : ::testing::Test {
  // The window layer's code of the key.
  static constexpr int escape = 256;
  EventChannel channel = make_event_channel();
  AppShell shell{std::move(channel.receiver), channel.sender};

  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 820);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.KeyMap[ImGuiKey_Escape] = escape;
    take_queued_commands();
  }
  void TearDown() override {
    ImGui::DestroyContext();
    take_queued_commands();
  }

  void frame() {
    ImGui::NewFrame();
    menu_bar(shell);
    ImGui::Render();
  }
  void click(float x, float y) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  }
  static bool menu_open() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup); }
};

TEST_F(HeadlessMenuBar, EscapeClosesTheOpenMenu) {
  click(18, 10);  // "File"
  ASSERT_TRUE(menu_open());
  EXPECT_TRUE(shell.menu.open);
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[escape] = true;
  frame();
  io.KeysDown[escape] = false;
  frame();
  EXPECT_FALSE(menu_open());
  EXPECT_FALSE(shell.menu.open);
  EXPECT_TRUE(take_queued_commands().empty());
}

TEST_F(HeadlessMenuBar, ClickingAnItemQueuesItsCommand) {
  click(18, 10);
  click(40, 36);  // "New…", the File menu's first item
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{file_command::New{}}));
  EXPECT_FALSE(menu_open());
}

}  // namespace
}  // namespace brelva::ui
