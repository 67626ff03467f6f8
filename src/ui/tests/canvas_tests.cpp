#include "ui/canvas/canvas_view.hpp"
#include "ui/canvas/focus.hpp"

#include <imgui_internal.h>

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "app/canvas/scroll_bar.hpp"
#include "app/commands/command_queue.hpp"
#include "app/tools/tool_dispatch.hpp"
#include "headless_imgui.hpp"
#include "pointer_input.hpp"
#include "ui/canvas/canvas_draw.hpp"
#include "ui/canvas/gl_textures.hpp"
#include "ui/canvas/page_pool.hpp"

namespace brelva::ui {
namespace {

// The canvas alone in a headless Dear ImGui frame filling the display.
struct CanvasFrameTest : HeadlessUiTest {
  AppState state = default_editor_state();
  // A small popup list at the top left, open while this is set, as a menu's or a combo's.
  bool list_popup = false;
  // A panel left of the canvas, x 8 to 208, shown while this is set.
  bool side_panel = false;

  CanvasFrameTest() { display = ImVec2(1000, 700); }

  void frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 700));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    if (list_popup && !ImGui::IsPopupOpen("list")) ImGui::OpenPopup("list");
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    if (ImGui::BeginPopup("list")) {
      ImGui::TextUnformatted("entry");
      ImGui::EndPopup();
    }
    if (side_panel) {
      ImGui::Button("panel", ImVec2(200, 600));
      ImGui::SameLine();
    }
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

// Where the vertices of one colour lie in the frame's draw lists: the first
// and last index in the list that holds them, and their bounds.
struct Painted {
  int first = -1, last = -1;
  kyr_core::RectF bounds{1e9f, 1e9f, -1e9f, -1e9f};
};
Painted painted(ImU32 colour) {
  Painted out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount && out.first < 0; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    for (int i = 0; i < list.VtxBuffer.Size; ++i) {
      const ImDrawVert& v = list.VtxBuffer[i];
      if (v.col != colour) continue;
      if (out.first < 0) out.first = i;
      out.last = i;
      out.bounds = {std::min(out.bounds.left, v.pos.x), std::min(out.bounds.top, v.pos.y),
                    std::max(out.bounds.right, v.pos.x), std::max(out.bounds.bottom, v.pos.y)};
    }
  }
  return out;
}

constexpr ImU32 thumb_colour = IM_COL32(255, 255, 255, 80);
constexpr ImU32 border_colour = IM_COL32(0, 0, 0, 160);
constexpr ImU32 thumb_rim_colour = IM_COL32(0, 0, 0, 70);

TEST_F(CanvasFrameTest, ScrollBarThumbsShowOverTheImageOnlyWhileItOverflowsTheCanvas) {
  DocumentWindow& window = state.add_untitled_document(800, 600);
  struct Case {
    float zoom;
    bool sheet_open;
    bool shown;
  };
  for (const Case c : {Case{2.88f, false, true}, Case{0.5f, false, false}, Case{2.88f, true, false}}) {
    window.view.zoom = c.zoom;
    state.sheet_open = c.sheet_open;
    frame();
    frame();
    const Painted thumbs = painted(thumb_colour);
    EXPECT_EQ(thumbs.first >= 0, c.shown) << c.zoom << " " << c.sheet_open;
    if (!c.shown) continue;
    // After the image (its border is the last of it), so nothing paints over them.
    EXPECT_GT(thumbs.first, painted(border_colour).last);
    // Along the bottom and right edges, 3 points inside (less the half point
    // of the anti-aliased fill's fringe).
    const kyr_core::RectF r = state.canvas.rect;
    EXPECT_NEAR(thumbs.bounds.bottom, r.bottom - 3, 0.5f);
    EXPECT_NEAR(thumbs.bounds.right, r.right - 3, 0.5f);
    // White alone would vanish over a white image: a dark rim rings the thumbs, just outside them.
    const Painted rims = painted(thumb_rim_colour);
    ASSERT_GE(rims.first, 0);
    EXPECT_GT(rims.bounds.right, thumbs.bounds.right);
    EXPECT_LE(rims.bounds.right, thumbs.bounds.right + 3.0f);
  }
}

TEST_F(CanvasFrameTest, DraggingAThumbPansAndAClickOnTheTrackPagesWithoutPainting) {
  DocumentWindow& window = state.add_untitled_document(800, 600);
  window.view.zoom = 4.0f;
  frame();
  frame();
  const kyr_core::RectF canvas = state.canvas.rect;
  const auto bars = scroll_bars_of(canvas, state.canvas.image_rect);
  ASSERT_TRUE(bars[0] && bars[1]);
  const kyr_core::RectF thumb = bars[0]->thumb;
  const float left = state.canvas.image_rect.left, top = state.canvas.image_rect.top;
  const auto run = [this] { frame(); };

  // 40 points right along the track move the image 40 / ratio points left.
  const ImVec2 grip((thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2);
  drag_in_frames(run, grip, ImVec2(grip.x + 40, grip.y + 30));
  EXPECT_NEAR(state.canvas.image_rect.left, left - 40 / bars[0]->ratio, 1.0f);
  EXPECT_EQ(state.canvas.image_rect.top, top);

  // Below the vertical thumb: the image moves up by 0.9 of the canvas height.
  const kyr_core::RectF vertical = bars[1]->thumb;
  click_in_frames(run, ImVec2((vertical.left + vertical.right) / 2, vertical.bottom + 20));
  EXPECT_NEAR(state.canvas.image_rect.top, top - 0.9f * canvas.height(), 1.0f);
  // Left of the horizontal thumb: back to the right by 0.9 of the width.
  const float before = state.canvas.image_rect.left;
  click_in_frames(run, ImVec2(canvas.left + 5, grip.y));
  EXPECT_NEAR(state.canvas.image_rect.left, before + 0.9f * canvas.width(), 1.0f);

  // The bars took the pointer: the brush painted nothing, and the Zoom tool
  // does not zoom on a click that pages.
  EXPECT_FALSE(window.can_undo());
  state.tool_kind = kyr_tools::ToolKind::Zoom;
  state.tool = kyr_tools::create_tool(state.tool_kind);
  const float top_before = state.canvas.image_rect.top;
  click_in_frames(run, ImVec2((vertical.left + vertical.right) / 2, canvas.top + 5));
  EXPECT_EQ(window.view.zoom, 4.0f);
  EXPECT_NEAR(state.canvas.image_rect.top, top_before + 0.9f * canvas.height(), 1.0f);
}

TEST_F(CanvasFrameTest, APressAimedAtASheetOrDialogNeverReachesTheTool) {
  const auto frames = [this](int n) {
    for (int i = 0; i < n; ++i) frame();
  };
  ImGuiIO& io = ImGui::GetIO();
  // One click or the two of a double-click, a frame per press and release.
  const auto click = [&](int clicks) {
    for (int i = 0; i < clicks; ++i) {
      io.MouseDown[0] = true;
      frame();
      io.MouseDown[0] = false;
      frame();
    }
  };
  const auto sheet_closes = [&] {
    state.sheet_open = true;
    frames(2);
    state.sheet_open = false;
  };
  struct Case {
    const char* what;
    std::function<void()> before;
    std::function<void()> gesture;
    bool paints;
  };
  const Case cases[] = {
      // The sheet vanished (its render finished) in the frame before the press arrived.
      {"a click as the sheet closes", sheet_closes, [&] { click(1); }, false},
      // Its first click answered the sheet; its second lands where the sheet was.
      {"a double-click on the sheet",
       [&] {
         state.sheet_open = true;
         frame();
       },
       [&] {
         io.MouseDown[0] = true;
         frame();
         io.MouseDown[0] = false;
         state.sheet_open = false;
         frame();
         frames(3);
         click(1);
       },
       false},
      // The press that chose in a dialog of the window, still held when the canvas sees it.
      {"a press held from a dialog", [&] { state.dialog_closed = true; },
       [&] {
         io.MouseDown[0] = true;
         frames(3);
         io.MousePos.x += 20;
         frame();
         io.MouseDown[0] = false;
         frame();
       },
       false},
      {"a drag that began on the sheet", [&] { state.sheet_open = true; },
       [&] {
         io.MouseDown[0] = true;
         frame();
         state.sheet_open = false;
         for (int i = 0; i < 4; ++i) {
           io.MousePos.x += 10;
           frame();
         }
         io.MouseDown[0] = false;
         frame();
       },
       false},
      // Its first click closed a list (outside it, as a pick inside would); its second lands on the canvas.
      {"a double-click closing a popup list", [&] { list_popup = true; },
       [&] {
         list_popup = false;
         click(2);
       },
       false},
      // Well after the sheet closed, a click paints again.
      {"a click half a second later", sheet_closes,
       [&] {
         frames(30);
         click(1);
       },
       true},
      {"a click with nothing open", [] {}, [&] { click(1); }, true},
      // The user closed it and knows it is gone.
      {"a click right after Escape closed the sheet",
       [&] {
         state.sheet_open = true;
         frame();
       },
       [&] {
         io.KeysDown[escape_key] = true;
         frame();
         io.KeysDown[escape_key] = false;
         state.sheet_open = false;
         frame();
         click(1);
       },
       true},
      {"a click right after Tab closed the palette",
       [&] {
         state.popup_open = true;
         frame();
       },
       [&] {
         constexpr int tab_key = 258;
         io.KeysDown[tab_key] = true;
         state.popup_open = false;
         frame();
         io.KeysDown[tab_key] = false;
         click(1);
       },
       true},
      // A click closed the sheet; the next one, well away from it, is no double-click.
      {"a click away from the one that closed the sheet",
       [&] {
         state.sheet_open = true;
         frame();
       },
       [&] {
         io.MousePos.x -= 150;
         io.MouseDown[0] = true;
         frame();
         io.MouseDown[0] = false;
         state.sheet_open = false;
         frame();
         io.MousePos.x += 150;
         click(1);
       },
       true},
      // No frame is drawn while nothing happens: the first one after a pause sees the time gone by.
      {"a click after an idle second", sheet_closes,
       [&] {
         io.DeltaTime = 1.0f;
         click(1);
         io.DeltaTime = 1.0f / 60.0f;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state.windows.clear();
    DocumentWindow& window = state.add_untitled_document(400, 300);
    state.tool_kind = kyr_tools::ToolKind::Paintbrush;
    state.tool = kyr_tools::create_tool(state.tool_kind);
    io.MousePos = ImVec2(-1, -1);
    // A second apart from the last case's clicks, so none makes a double-click with them.
    io.DeltaTime = 1.0f;
    frame();
    io.DeltaTime = 1.0f / 60.0f;
    frames(3);
    io.MousePos = ImVec2(500.5f, 350.5f);
    c.before();
    frame();
    c.gesture();
    frames(2);
    EXPECT_EQ(window.can_undo(), c.paints);
    EXPECT_FALSE(state.pressed_button);
  }
}

// The window reports every pointer event of a frame, and places Dear ImGui's
// pointer at the frame's press. A zig-zag pressed, drawn in 40 moves and let
// go before one frame is painted along its whole path, in one history step;
// the same burst pressed on a panel beside the canvas paints nothing.
TEST_F(CanvasFrameTest, AStrokeWithinOneFramePaintsItsWholePath) {
  using kyr_core::PointF;
  ImGuiIO& io = ImGui::GetIO();
  side_panel = true;
  for (const bool on_panel : {false, true}) {
    SCOPED_TRACE(on_panel ? "pressed on a panel" : "pressed on the canvas");
    state.windows.clear();
    DocumentWindow& window = state.add_untitled_document(400, 300);
    state.tool_kind = kyr_tools::ToolKind::Paintbrush;
    state.tool = kyr_tools::create_tool(state.tool_kind);
    state.env.pen_width = 4.0f;
    state.pointer_events = std::vector<PointerEvent>{};
    io.MousePos = ImVec2(-1, -1);
    frame();
    frame();
    const kyr_core::RectF image = state.canvas.image_rect;
    const float zoom = image.width() / 400.0f;
    const auto screen = [&](PointF p) { return PointF{image.left + p.x * zoom, image.top + p.y * zoom}; };
    // Eight legs between the rows 60 and 240, five moves a leg.
    const auto corner = [](int i) { return PointF{20.0f + 45.0f * static_cast<float>(i), i % 2 ? 240.0f : 60.0f}; };
    const auto along = [&](int leg, float t) {
      const PointF a = corner(leg), b = corner(leg + 1);
      return PointF{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    };
    const PointF start = on_panel ? PointF{100, 300} : screen(corner(0));
    std::vector<PointerEvent> burst{{PointerEvent::Kind::Press, PointerButton::Primary, start, 1.0}};
    for (int leg = 0; leg < 8; ++leg)
      for (int step = 1; step <= 5; ++step)
        burst.push_back({PointerEvent::Kind::Move, PointerButton::Primary,
                         screen(along(leg, static_cast<float>(step) / 5.0f)), 1.0 + 0.001 * (leg * 5 + step)});
    burst.push_back({PointerEvent::Kind::Release, PointerButton::Primary, burst.back().point, 1.05});
    const kyr_core::Surface before = *window.document.pixel_target(0, false);

    io.MousePos = ImVec2(start.x, start.y);
    io.MouseDown[0] = true;
    state.pointer_events = burst;
    frame();
    io.MousePos = ImVec2(burst.back().point.x, burst.back().point.y);
    io.MouseDown[0] = false;
    state.pointer_events = std::vector<PointerEvent>{};
    frame();
    EXPECT_FALSE(state.pressed_button);
    EXPECT_EQ(window.can_undo(), !on_panel);

    // Every corner and the quarter points of every leg, in image pixels.
    const kyr_core::Surface& after = *window.document.pixel_target(0, false);
    int painted = 0, checked = 0;
    for (int leg = 0; leg < 8; ++leg)
      for (const float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        const PointF p = along(leg, t);
        const auto x = static_cast<std::uint32_t>(p.x), y = static_cast<std::uint32_t>(p.y);
        ++checked;
        if (after.at(x, y) != before.at(x, y)) ++painted;
        else if (!on_panel) ADD_FAILURE() << "unpainted at (" << x << ", " << y << ")";
      }
    EXPECT_EQ(painted, on_panel ? 0 : checked);
  }
  state.pointer_events.reset();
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

// The surround's colour is laid only where the image does not cover the
// canvas: under it, it would be a wasted pass for a renderer on the processor.
TEST_F(CanvasFrameTest, TheSurroundFillsTheCanvasAroundTheImageOnlyNeverUnderIt) {
  struct Case {
    std::uint32_t width, height;
  };
  // Wholly inside the canvas; overflowing it on every side.
  for (const Case c : {Case{600, 400}, Case{4000, 3000}}) {
    SCOPED_TRACE(c.width);
    state = default_editor_state();
    state.add_untitled_document(c.width, c.height);
    frame();
    const kyr_core::RectF canvas = state.canvas.rect;
    const kyr_core::RectF image = state.canvas.image_rect;
    const kyr_core::RectF shown{std::max(image.left, canvas.left), std::max(image.top, canvas.top),
                                std::min(image.right, canvas.right), std::min(image.bottom, canvas.bottom)};
    double surround = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const ImDrawList& list = *data->CmdLists[l];
      for (int i = 0; i + 2 < list.IdxBuffer.Size; i += 3) {
        const ImDrawVert& a = list.VtxBuffer[list.IdxBuffer[i]];
        const ImDrawVert& b = list.VtxBuffer[list.IdxBuffer[i + 1]];
        const ImDrawVert& d = list.VtxBuffer[list.IdxBuffer[i + 2]];
        if (a.col != canvas::surround_colour || b.col != a.col || d.col != a.col) continue;
        surround += std::abs((b.pos.x - a.pos.x) * (d.pos.y - a.pos.y) - (d.pos.x - a.pos.x) * (b.pos.y - a.pos.y)) / 2;
        const float left = std::min({a.pos.x, b.pos.x, d.pos.x}), right = std::max({a.pos.x, b.pos.x, d.pos.x});
        const float top = std::min({a.pos.y, b.pos.y, d.pos.y}), bottom = std::max({a.pos.y, b.pos.y, d.pos.y});
        EXPECT_FALSE(left < shown.right && right > shown.left && top < shown.bottom && bottom > shown.top)
            << left << "," << top << " " << right << "," << bottom;
      }
    }
    const double uncovered = double{canvas.width()} * canvas.height() - double{shown.width()} * shown.height();
    EXPECT_NEAR(surround, uncovered, 0.5);
  }
}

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

#include <unistd.h>

#include "../../app/tests/shell_frames.hpp"
#include "kyr_io/save.hpp"

namespace brelva::ui {
namespace {

class CountedTexture final : public TileTexture {
 public:
  using TileTexture::TileTexture;
  std::uintptr_t handle() const override { return 0x5eed; }
};

struct CountingThumbnailMaker final : TileTextureMaker {
  int created = 0;
  std::unique_ptr<TileTexture> create(std::string_view, std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint8_t>) override {
    ++created;
    return std::make_unique<CountedTexture>(width, height);
  }
  void replace(TileTexture&, std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) override {}
  void replace_part(TileTexture&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::span<const std::uint8_t>) override {}
};

// The bounds of what the frame drew with the texture, if anything.
std::optional<kyr_core::RectF> drawn_with_texture(std::uintptr_t handle) {
  std::optional<kyr_core::RectF> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.TextureId != reinterpret_cast<ImTextureID>(handle)) continue;
      for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
        const ImVec2 p = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(i)])].pos;
        if (!out) out = kyr_core::RectF{p.x, p.y, p.x, p.y};
        out = kyr_core::RectF{std::min(out->left, p.x), std::min(out->top, p.y), std::max(out->right, p.x),
                              std::max(out->bottom, p.y)};
      }
    }
  }
  return out;
}

// Whether something of the colour lies inside the rectangle.
bool drawn_within(kyr_core::RectF box, ImU32 colour) {
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.col == colour && v.pos.x > box.left && v.pos.x < box.right && v.pos.y > box.top && v.pos.y < box.bottom)
        return true;
  return false;
}
// The placeholder's grey, and the stroke across it where no picture could be made.
bool placeholder_within(kyr_core::RectF box) { return drawn_within(box, IM_COL32(0x92, 0x92, 0x98, 255)); }
bool struck_through_within(kyr_core::RectF box) { return drawn_within(box, IM_COL32(0xFF, 0x9F, 0x0A, 255)); }

TEST_F(CanvasFrameTest, ARecentTileShowsItsPictureOnceReadyThePlaceholderUntilThenAndOnFailureStruckThrough) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("brelva_start_thumbs_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  ASSERT_TRUE(kyr_io::save_image_file(kyr_doc::Document(60, 30), folder / "wide.png", kyr_io::ImageFormat::Png, {}));
  state.recent_files = {folder / "wide.png", folder / "gone.png"};
  CountingThumbnailMaker maker;
  const auto start_frame = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 700));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    canvas::start_screen(state, {0, 0, 1000, 700}, &maker);
    ImGui::End();
    ImGui::Render();
  };

  state.recent_thumbnails.refresh(state.recent_files, nullptr);
  start_frame();
  EXPECT_FALSE(drawn_with_texture(0x5eed)) << "nothing is ready yet";
  EXPECT_FALSE(struck_through_within({0, 0, 1000, 700})) << "nor failed";
  EXPECT_EQ(maker.created, 0);

  ASSERT_TRUE(testing::recent_thumbnails_settled(state.recent_thumbnails, state.recent_files));
  start_frame();
  start_frame();
  EXPECT_EQ(maker.created, 1) << "one upload, kept across frames";
  // 60 × 30 pixels fill the 120 × 78 box's width: 120 × 60, 9 points above and below.
  const std::optional<kyr_core::RectF> image = drawn_with_texture(0x5eed);
  ASSERT_TRUE(image);
  EXPECT_FLOAT_EQ(image->width(), 120.0f);
  EXPECT_FLOAT_EQ(image->height(), 60.0f);
  const kyr_core::RectF first_box{image->left, image->top - 9, image->right, image->bottom + 9};
  EXPECT_FALSE(placeholder_within(first_box)) << "the picture replaces the placeholder";
  EXPECT_FALSE(struck_through_within(first_box));
  // The unreadable file's tile, 136 + 10 points to the right, keeps it, struck through.
  const kyr_core::RectF second_box{first_box.left + 146, first_box.top, first_box.right + 146, first_box.bottom};
  EXPECT_TRUE(placeholder_within(second_box));
  EXPECT_TRUE(struck_through_within(second_box));
  fs::remove_all(folder);
}

// The pool hands out only a texture of the size asked for, the one kept last;
// it holds no more texture memory than it may, letting go of the ones kept
// longest (a page too big for it at once), and lets go of what went untaken
// for its keeping time.
TEST(CanvasPagePool, KeepsFreedPagesBySizeWithinItsMemoryAndForItsKeepingTimeOnly) {
  using namespace std::chrono_literals;
  using Clock = canvas::PagePool::Clock;
  constexpr std::size_t page = 512 * 512 * 4;
  const Clock::time_point t0{};
  canvas::PagePool pool(3 * page, 30s);
  EXPECT_EQ(pool.take(512, 512), std::nullopt);
  EXPECT_EQ(pool.next_expiry(), std::nullopt);
  EXPECT_TRUE(pool.give({1, 512, 512}, t0).empty());
  EXPECT_TRUE(pool.give({2, 512, 300}, t0 + 1s).empty());
  EXPECT_TRUE(pool.give({3, 512, 512}, t0 + 2s).empty());
  EXPECT_TRUE(pool.holds(512, 300));
  EXPECT_FALSE(pool.holds(300, 512));
  EXPECT_EQ(pool.take(300, 512), std::nullopt);
  // 2.6 pages' worth held: one more whole page lets the oldest go.
  EXPECT_EQ(pool.bytes(), 2 * page + 512 * 300 * 4);
  EXPECT_EQ(pool.give({4, 512, 512}, t0 + 3s), std::vector<std::uint32_t>{1});
  EXPECT_EQ(pool.take(512, 512), 4u);
  EXPECT_EQ(pool.take(512, 512), 3u);
  EXPECT_EQ(pool.take(512, 512), std::nullopt);
  EXPECT_EQ(pool.size(), 1u);

  // Page 2 went in at 1 s: it goes at 31 s, page 5 given later stays; a
  // give lets go of what is due too.
  EXPECT_EQ(pool.next_expiry(), t0 + 31s);
  EXPECT_TRUE(pool.expire(t0 + 30s).empty());
  EXPECT_TRUE(pool.give({5, 256, 256}, t0 + 20s).empty());
  EXPECT_EQ(pool.expire(t0 + 31s), std::vector<std::uint32_t>{2});
  EXPECT_EQ(pool.give({6, 256, 256}, t0 + 60s), std::vector<std::uint32_t>{5});
  EXPECT_EQ(pool.bytes(), std::size_t{256} * 256 * 4);
  EXPECT_EQ(pool.take(256, 256), 6u);
  EXPECT_EQ(pool.bytes(), 0u);

  // A page bigger than the whole pool is handed straight back.
  canvas::PagePool small(page - 1, 30s);
  EXPECT_EQ(small.give({7, 512, 512}, t0), std::vector<std::uint32_t>{7});
  EXPECT_EQ(small.size(), 0u);
}

TEST(CanvasPageAsks, AWaitingPageAsksOnceWhicheverPageTakesThePageMadeAndNeverWaitsOnNothing) {
  canvas::PageAsks<int> asks;
  const std::pair<std::uint32_t, std::uint32_t> whole{512, 512}, edge{464, 512};
  EXPECT_TRUE(asks.wait(1, whole));
  EXPECT_TRUE(asks.wait(2, whole));
  EXPECT_TRUE(asks.wait(3, edge));
  EXPECT_FALSE(asks.wait(1, whole));
  // The first whole page made goes to page 2: page 1 waits for the other.
  asks.made(whole);
  asks.stored(2);
  EXPECT_FALSE(asks.wait(1, whole));
  asks.made(whole);
  asks.stored(1);
  EXPECT_FALSE(asks.nothing_coming());
  asks.made(edge);
  EXPECT_TRUE(asks.nothing_coming());
  // A page that never asked took the one page 4 waited for: with nothing
  // coming, page 4 asks again.
  EXPECT_TRUE(asks.wait(4, whole));
  asks.made(whole);
  asks.stored(5);
  EXPECT_TRUE(asks.wait(4, whole));
}

}  // namespace
}  // namespace brelva::ui
