#include "ui/frame.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/command_queue.hpp"
#include "app/shell.hpp"
#include "headless_imgui.hpp"

namespace brelva::ui {
namespace {

// A Dear ImGui frame with no backend: a built font atlas and a display size.
struct HeadlessFrame : ::testing::Test {
  EventChannel channel = make_event_channel();
  AppShell shell{std::move(channel.receiver), channel.sender};
  Toasts toasts;

  void SetUp() override {
    testing::create_headless_imgui(1280, 820);
    take_queued_commands();
  }
  void TearDown() override {
    ImGui::DestroyContext();
    take_queued_commands();
  }

  void frame(std::vector<KeyChord> presses = {}) {
    ImGui::NewFrame();
    queue_key_chord_commands(shell, presses);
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
  const KeyChord ctrl_z{{true, false, false}, "Z"};
  frame({ctrl_z});
  EXPECT_TRUE(take_queued_commands().empty());  // nothing to undo
  DocumentWindow& window = shell.state.add_untitled_document(8, 8);
  window.document.select_all(window.history);
  frame({KeyChord{{true, false, false}, "Q"}, ctrl_z, KeyChord{{false, false, false}, "Q"}});
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{edit_command::Undo{}, file_command::Quit{}}));
}

}  // namespace
}  // namespace brelva::ui
