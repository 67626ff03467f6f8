#include "ui/frame.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/command_queue.hpp"
#include "app/key_routing.hpp"
#include "app/shell.hpp"

namespace brelva::ui {
namespace {

// A Dear ImGui frame with no backend: a built font atlas and a display size.
struct HeadlessFrame : ::testing::Test {
  EventChannel channel = make_event_channel();
  AppShell shell{std::move(channel.receiver), channel.sender};
  Toasts toasts;

  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 820);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    take_queued_commands();
  }
  void TearDown() override {
    ImGui::DestroyContext();
    take_queued_commands();
  }

  void frame(std::vector<InputEvent> presses = {}) {
    ImGui::NewFrame();
    route_key_presses(shell, presses);
    per_frame_ui(shell, toasts);
    ImGui::Render();
  }
};

TEST_F(HeadlessFrame, LaysOutTabsAndTakesTheNotices) {
  shell.state.add_untitled_document(64, 48);
  shell.state.add_untitled_document(32, 32);
  shell.state.notices.push_back("Copied the file's path");
  shell.state.error_notices.push_back("The image could not be opened: gone");
  frame();
  frame();
  EXPECT_TRUE(shell.state.notices.empty());
  EXPECT_TRUE(shell.state.error_notices.empty());
  ASSERT_EQ(toasts.shown.size(), 2u);
  EXPECT_TRUE(toasts.shown[1].error);
  EXPECT_FLOAT_EQ(shell.window_width, 1280.0f);
  EXPECT_GT(shell.state.last_viewport_width, 0.0f);
  EXPECT_TRUE(take_queued_commands().empty());
}

TEST_F(HeadlessFrame, CtrlQQueuesQuitAndCtrlZOnlyWithSomethingToUndo) {
  const auto press = [](std::string key, bool ctrl) { return key_input(std::move(key), {ctrl, false, false}); };
  frame({press("Z", true)});
  EXPECT_TRUE(take_queued_commands().empty());  // nothing to undo
  DocumentWindow& window = shell.state.add_untitled_document(8, 8);
  window.document.select_all(window.history);
  frame({press("Q", true), press("Z", true), press("Q", false)});
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{edit_command::Undo{}, file_command::Quit{}}));
}

}  // namespace
}  // namespace brelva::ui
