// The window leaves a frame built only to let the interface settle off the
// screen when it would draw the picture already there.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <optional>
#include <vector>

#include "kept_frame.hpp"
#include "sheet_frames.hpp"

#include "app/canvas/layer_thumbnails.hpp"
#include "app/commands/command.hpp"
#include "app/commands/command_queue.hpp"
#include "platform/event_loop.hpp"
#include "ui/frame.hpp"

namespace brelva::ui {
namespace {

using testing::KeptFrame;

using UnchangedFrames = testing::SheetFrames;

TEST_F(UnchangedFrames, AFrameLikeTheLastHasTheSameDrawListsAndAChangeShows) {
  shell.state.inspector_visible = true;
  frame();
  frame();
  const KeptFrame before;
  frame();
  EXPECT_TRUE(platform::same_draw_data(before.data, *ImGui::GetDrawData()));
  // The inspector hidden: the same frame, less a panel.
  shell.state.inspector_visible = false;
  for (int i = 0; i < 30; ++i) frame();
  EXPECT_FALSE(platform::same_draw_data(before.data, *ImGui::GetDrawData()));
}

TEST_F(UnchangedFrames, ThePictureKeyWaitsForQueuedWorkAndFollowsTheThumbnails) {
  frame();
  const std::optional<std::uint64_t> start_screen = settled_picture_key(shell);
  ASSERT_TRUE(start_screen);
  frame();
  EXPECT_EQ(settled_picture_key(shell), start_screen);
  // A command queued by this frame runs in the next one, which must come.
  queue_command(view_command::ToggleRulers{});
  EXPECT_FALSE(settled_picture_key(shell));
  take_queued_commands();
  shell.pending_open.emplace_back("/nowhere/image.png");
  EXPECT_FALSE(settled_picture_key(shell));
  shell.pending_open.clear();

  DocumentWindow& window = shell.state.add_untitled_document(16, 16);
  frame();
  // No renderer makes the canvas's tiles here: a canvas still waiting for
  // them has no settled picture.
  EXPECT_FALSE(shell.state.canvas.tiles_complete);
  EXPECT_FALSE(settled_picture_key(shell));
  // Thumbnails take their new pixels into the textures they had.
  shell.state.canvas.tiles_complete = true;
  const std::optional<std::uint64_t> shown = settled_picture_key(shell);
  ASSERT_TRUE(shown);
  ++layer_thumbnail_cache(window).images_made;
  EXPECT_NE(settled_picture_key(shell), shown);
}

// A click let go in the last frame of a settling queued File › New, and the
// window slept until the next key came, which the frame that opened the
// sheet then took.
TEST_F(UnchangedFrames, AFrameThatLeavesACommandQueuedAsksForTheNext) {
  frame();
  frame();
  const int quiet = toolkit.repaints;
  ui_frame();
  EXPECT_EQ(toolkit.repaints, quiet);
  queue_command(file_command::New{});
  ui_frame();
  EXPECT_GT(toolkit.repaints, quiet);
  frame();
  EXPECT_TRUE(shell.sheet_pending()) << "the next frame ran it";
}

TEST(SettleFrame, OnlyAQuietSettlingFrameWithTheSameListsAndPictureStaysOffTheScreen) {
  using platform::SettleFrame;
  const SettleFrame unchanged{true, true, true, 7, 7};
  EXPECT_TRUE(platform::settle_frame_unchanged(unchanged));
  struct Case {
    const char* what;
    SettleFrame frame;
  };
  for (const auto& [what, frame] : {
           Case{"woken by an event", {false, true, true, 7, 7}},
           Case{"a button or the wheel in use", {true, false, true, 7, 7}},
           Case{"other draw lists", {true, true, false, 7, 7}},
           Case{"another picture", {true, true, true, 8, 7}},
           Case{"pictures still arriving", {true, true, true, std::nullopt, 7}},
           Case{"nothing drawn yet", {true, true, true, 7, std::nullopt}},
           Case{"a new size the driver may not have taken yet", {true, true, true, 7, 7, true}},
       })
    EXPECT_FALSE(platform::settle_frame_unchanged(frame)) << what;
}

// A press that opens a menu in the last frame of a settling: the window loop
// waits for the next event after it unless the frame tells it the menu, only
// measured so far, shows in the next one.
TEST_F(HeadlessUiTest, AMenuOpenedInAFrameShowsOnlyInTheNextAndAsksForIt) {
  ImGuiIO& io = ImGui::GetIO();
  const auto menu_frame = [&](bool pressed) {
    io.MouseDown[0] = pressed;
    ImGui::NewFrame();
    bool drawn = false;
    if (ImGui::BeginMainMenuBar()) {
      if (ImGui::BeginMenu("Adjustments")) {
        drawn = !ImGui::IsWindowAppearing();
        ImGui::MenuItem("Long Loop");
        ImGui::EndMenu();
      }
      ImGui::EndMainMenuBar();
    }
    ImGui::Render();
    return drawn;
  };
  io.MousePos = ImVec2(12, 8);
  menu_frame(false);
  EXPECT_FALSE(platform::window_shows_next_frame());
  EXPECT_FALSE(menu_frame(true));
  EXPECT_TRUE(platform::window_shows_next_frame());
  EXPECT_TRUE(menu_frame(false));
  EXPECT_FALSE(platform::window_shows_next_frame());
}

// A list in a child window below the fold of a scrolled panel is hidden anew
// at each frame until a scroll brings it back; the window loop waited for no
// event after it and drew frame after frame while the pointer stood still.
TEST_F(HeadlessUiTest, AChildWindowOutOfSightAsksForNoNextFrame) {
  const auto panel_frame = [] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(200, 150));
    ImGui::Begin("panel");
    ImGui::Dummy(ImVec2(100, 400));
    ImGui::BeginChild("list", ImVec2(0, 100));
    ImGui::TextUnformatted("Paintbrush");
    ImGui::EndChild();
    ImGui::End();
    ImGui::Render();
    return ImGui::FindWindowByName("panel")->DC.ChildWindows;
  };
  for (int i = 0; i < 3; ++i) panel_frame();
  const ImVector<ImGuiWindow*> children = panel_frame();
  ASSERT_EQ(children.Size, 1);
  EXPECT_GT(children[0]->HiddenFramesCanSkipItems, 0) << "the list stands out of sight";
  EXPECT_FALSE(platform::window_shows_next_frame());
}

}  // namespace
}  // namespace brelva::ui
