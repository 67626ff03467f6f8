#include "ui/canvas/canvas_view.hpp"
#include "ui/canvas/focus.hpp"

#include <imgui_internal.h>

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

#include "app/command_queue.hpp"
#include "app/tool_dispatch.hpp"
#include "headless_imgui.hpp"
#include "ui/canvas/canvas_draw.hpp"
#include "ui/canvas/gl_textures.hpp"

namespace brelva::ui {
namespace {

// The canvas alone in a headless Dear ImGui frame filling the display.
struct CanvasFrameTest : HeadlessUiTest {
  AppState state = default_editor_state();

  CanvasFrameTest() { display = ImVec2(1000, 700); }

  void frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 700));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    canvas_view(state, ImVec2(0, 0));
    ImGui::End();
    ImGui::Render();
  }
};

TEST_F(CanvasFrameTest, RecordsItsRectangleViewAndThePixelUnderThePointer) {
  state.add_untitled_document(64, 48);
  frame();
  ASSERT_TRUE(state.canvas.known);
  ASSERT_TRUE(state.canvas.view);
  const kyr_core::RectF image = state.canvas.image_rect;
  EXPECT_EQ(image.width(), 64.0f);
  EXPECT_EQ(image.height(), 48.0f);

  ImGui::GetIO().MousePos = ImVec2(image.left + 10.5f, image.top + 20.5f);
  frame();
  ASSERT_TRUE(state.canvas.pointer_pixel);
  EXPECT_EQ(*state.canvas.pointer_pixel, (std::pair<std::int32_t, std::int32_t>{10, 20}));
  EXPECT_TRUE(state.canvas.pointer_over);
}

TEST_F(CanvasFrameTest, CtrlAndTheWheelZoomAboutThePointer) {
  state.add_untitled_document(4000, 3000);
  ImGui::GetIO().MousePos = ImVec2(300.5f, 200.5f);
  frame();
  const kyr_core::PointF before = view_screen_to_image(*state.canvas.view, {300.5f, 200.5f});
  ImGui::GetIO().KeyCtrl = true;
  ImGui::GetIO().MouseWheel = 1.0f;
  frame();
  ImGui::GetIO().MouseWheel = 0.0f;
  frame();
  EXPECT_FLOAT_EQ(state.active_window()->view.zoom, 1.2f);
  // Within the snapping of the image origin to whole pixels.
  const kyr_core::PointF after = view_screen_to_image(*state.canvas.view, {300.5f, 200.5f});
  EXPECT_NEAR(after.x, before.x, 1.0f);
  EXPECT_NEAR(after.y, before.y, 1.0f);
}

TEST_F(CanvasFrameTest, WithThePaletteOpenThePointerLeavesTheViewAlone) {
  // Outside the disc, which stands at the canvas centre.
  const ImVec2 outside(60, 60);
  struct Case {
    const char* name;
    kyr_tools::ToolKind tool;
    std::function<void(ImGuiIO&)> gesture;
    bool closes;
  };
  const auto frames = [this](int n) {
    for (int i = 0; i < n; ++i) frame();
  };
  const auto press = [&](int button, float move) {
    return [=, this](ImGuiIO& io) {
      io.MouseDown[button] = true;
      frame();
      io.MousePos = ImVec2(outside.x + move, outside.y + move);
      frame();
      io.MouseDown[button] = false;
      frame();
      frame();
    };
  };
  const auto wheel = [&](bool ctrl) {
    return [=, this](ImGuiIO& io) {
      io.KeyCtrl = ctrl;
      io.MouseWheel = -1.0f;
      frame();
      io.MouseWheel = 0.0f;
      io.KeyCtrl = false;
      frame();
    };
  };
  const Case cases[] = {
      {"wheel", kyr_tools::ToolKind::Paintbrush, wheel(false), false},
      {"ctrl+wheel", kyr_tools::ToolKind::Paintbrush, wheel(true), false},
      {"zoom click", kyr_tools::ToolKind::Zoom, press(0, 0), true},
      {"zoom right click", kyr_tools::ToolKind::Zoom, press(1, 0), true},
      {"zoom marquee", kyr_tools::ToolKind::Zoom, press(0, 30), true},
      {"pan drag", kyr_tools::ToolKind::Pan, press(0, 30), true},
  };
  state.add_untitled_document(4000, 3000);
  for (const Case& c : cases) {
    state.tool_kind = c.tool;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = outside;
    state.popup_open = true;
    state.popup_center = {500, 350};
    frames(2);
    const CanvasView before = state.active_window()->view;
    c.gesture(io);
    const CanvasView& after = state.active_window()->view;
    EXPECT_EQ(after.zoom, before.zoom) << c.name;
    EXPECT_EQ(after.centre_x, before.centre_x) << c.name;
    EXPECT_EQ(after.centre_y, before.centre_y) << c.name;
    EXPECT_EQ(state.popup_open, !c.closes) << c.name;
  }
}

TEST_F(CanvasFrameTest, WithoutAnImageTheStartScreenButtonsQueueCommands) {
  state.recent_files = {"/tmp/a.png", "/tmp/b.png"};
  frame();
  EXPECT_FALSE(state.canvas.view);
  // "New Image…" and "Open…" sit side by side under the two lines of text.
  ImGuiIO& io = ImGui::GetIO();
  bool queued = false;
  for (float y = 0; y < 700 && !queued; y += 4) {
    io.MousePos = ImVec2(500 - 55, y);
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    queued = !take_queued_commands().empty();
    if (queued) {
      // The same row, right of the centre: Open.
      io.MousePos = ImVec2(500 + 55, y);
      io.MouseDown[0] = true;
      frame();
      io.MouseDown[0] = false;
      frame();
      EXPECT_EQ(take_queued_commands(), (std::vector<Command>{file_command::Open{}}));
    }
  }
  EXPECT_TRUE(queued);
}

TEST_F(CanvasFrameTest, TheHandClosesWhileAPanDragHoldsTheCanvas) {
  using canvas::CanvasCursor;
  state.add_untitled_document(4000, 3000);
  ImGuiIO& io = ImGui::GetIO();
  const auto cursor_at = [&](ImVec2 at, int button, bool down) {
    io.MousePos = at;
    io.MouseDown[button] = down;
    frame();
    return canvas::asked_canvas_cursor();
  };

  switch_tool(state, kyr_tools::ToolKind::Pan);
  // The canvas's window exists from the first frame on; hovering it counts from the second.
  cursor_at({500, 350}, 0, false);
  EXPECT_EQ(cursor_at({500, 350}, 0, false), CanvasCursor::Grab);
  EXPECT_EQ(cursor_at({500, 350}, 0, true), CanvasCursor::Grabbing);
  EXPECT_EQ(cursor_at({540, 380}, 0, true), CanvasCursor::Grabbing);
  // Held still, and over the panels beside the canvas, the drag still holds it.
  EXPECT_EQ(cursor_at({540, 380}, 0, true), CanvasCursor::Grabbing);
  EXPECT_EQ(cursor_at({1100, 380}, 0, true), CanvasCursor::Grabbing);
  EXPECT_EQ(cursor_at({540, 380}, 0, false), CanvasCursor::Grab);

  // The middle button pans under any tool; Space turns any tool into the hand.
  switch_tool(state, kyr_tools::ToolKind::Paintbrush);
  const auto brush = cursor_at({500, 350}, 2, false);
  EXPECT_NE(brush, CanvasCursor::Grab);
  EXPECT_NE(brush, CanvasCursor::Grabbing);
  cursor_at({500, 350}, 2, true);
  EXPECT_EQ(cursor_at({520, 360}, 2, true), CanvasCursor::Grabbing);
  cursor_at({520, 360}, 2, false);
  io.KeyMap[ImGuiKey_Space] = ' ';
  io.KeysDown[' '] = true;
  EXPECT_EQ(cursor_at({520, 360}, 0, false), CanvasCursor::Grab);
  EXPECT_EQ(cursor_at({520, 360}, 0, true), CanvasCursor::Grabbing);
}

TEST_F(CanvasFrameTest, TilesWhosePixelsHaveNotArrivedAreAFlatFillNotTheCheckerboard) {
  // Without an OpenGL context no tile texture ever arrives: every tile waits.
  state.add_untitled_document(600, 400);
  frame();
  const kyr_core::RectF image = state.canvas.image_rect;
  ImVec2 lo(1e9f, 1e9f), hi(-1e9f, -1e9f);
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.col == canvas::pending_tile_colour) {
        lo = ImVec2(std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y));
        hi = ImVec2(std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y));
      }
  EXPECT_EQ(lo.x, image.left);
  EXPECT_EQ(lo.y, image.top);
  EXPECT_EQ(hi.x, image.right);
  EXPECT_EQ(hi.y, image.bottom);
}

}  // namespace
}  // namespace brelva::ui

namespace brelva::ui {
namespace {

TEST_F(CanvasFrameTest, AFieldTakesTheFocusOnlyInTheFirstFrameItShows) {
  char text[16] = "";
  ImGuiID field_id = 0;
  const auto show = [&](bool field) {
    ImGui::NewFrame();
    ImGui::Begin("sheet");
    if (field) {
      ImGui::InputText("name", text, sizeof text);
      field_id = ImGui::GetItemID();
      first_frame_shown(field_id);
    }
    ImGui::End();
    ImGui::Render();
  };
  show(true);
  show(true);
  EXPECT_EQ(ImGui::GetActiveID(), field_id);
  // Focus moved away stays away while the field keeps showing.
  ImGui::SetWindowFocus(nullptr);
  ImGui::ClearActiveID();
  show(true);
  show(true);
  EXPECT_NE(ImGui::GetActiveID(), field_id);
  // Hidden for a frame, then shown again: focused again.
  show(false);
  show(true);
  show(true);
  EXPECT_EQ(ImGui::GetActiveID(), field_id);
}

}  // namespace
}  // namespace brelva::ui
