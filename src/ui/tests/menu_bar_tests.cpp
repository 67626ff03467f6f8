#include "ui/menu_bar.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string_view>

#include "../../app/tests/fake_toolkit.hpp"
#include "app/commands/command_queue.hpp"
#include "app/shell/shell.hpp"
#include "headless_imgui.hpp"

namespace brelva::ui {
namespace {

struct HeadlessMenuBar : HeadlessUiTest {
  EventChannel channel = make_event_channel();
  AppShell shell{std::move(channel.receiver), channel.sender};
  testing::FakeToolkit toolkit;


  void frame() {
    ImGui::NewFrame();
    menu_bar(shell, toolkit);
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
  io.KeysDown[escape_key] = true;
  frame();
  io.KeysDown[escape_key] = false;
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

// The frame of the click that chose an item draws no menu: a dialog the
// item opens shows the window under it as it now is, not with the menu open.
TEST_F(HeadlessMenuBar, TheFrameThatChoosesAnItemDrawsNoMenu) {
  const auto menu_drawn = [] {
    const ImDrawData& data = *ImGui::GetDrawData();
    return std::any_of(data.CmdLists, data.CmdLists + data.CmdListsCount, [](const ImDrawList* list) {
      return list->_OwnerName && std::string_view(list->_OwnerName).starts_with("##Menu_");
    });
  };
  click(18, 10);
  // A menu's first frame takes its size unseen.
  frame();
  ASSERT_TRUE(menu_drawn());
  click(40, 36);
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{file_command::New{}}));
  EXPECT_FALSE(menu_drawn());
  EXPECT_FALSE(shell.menu.open);
}

TEST_F(HeadlessMenuBar, MinimizeAndZoomActOnTheWindowAndFullScreenIsQueued) {
  frame();
  const auto window_menu = std::ranges::find(shell.menu.native_menu->menus, "Window", &MenuItem::label);
  ASSERT_NE(window_menu, shell.menu.native_menu->menus.end());
  ASSERT_GE(window_menu->entries.size(), 3u);
  EXPECT_EQ(window_menu->entries[0].kind, MenuItem::Kind::MinimizeWindow);
  EXPECT_EQ(window_menu->entries[1].kind, MenuItem::Kind::ZoomWindow);
  // The bar's titles sit side by side; the Window menu's is found by its text.
  float x = 8.0f;
  for (auto menu = shell.menu.native_menu->menus.begin(); menu != window_menu; ++menu)
    x += ImGui::CalcTextSize(menu->label.c_str()).x + 2.0f * ImGui::GetStyle().ItemSpacing.x;
  click(x + 10.0f, 10.0f);
  ASSERT_TRUE(menu_open());
  click(x + 20.0f, 36.0f);  // "Minimize", the first item
  EXPECT_EQ(toolkit.minimized, 1);
  EXPECT_EQ(toolkit.maximize_toggles, 0);
  EXPECT_TRUE(take_queued_commands().empty());

  // The third item, with its chord, goes through the command queue like the keys do.
  EXPECT_EQ(window_menu->entries[2].label, "Toggle Full Screen");
  EXPECT_EQ(window_menu->entries[2].accelerator, "Ctrl+Alt+F");
  click(x + 10.0f, 10.0f);
  ASSERT_TRUE(menu_open());
  click(x + 20.0f, 36.0f + 2.0f * ImGui::GetTextLineHeightWithSpacing());
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{window_command::ToggleFullScreen{}}));
  EXPECT_EQ(toolkit.full_screen_toggles, 0);
}

}  // namespace
}  // namespace brelva::ui
