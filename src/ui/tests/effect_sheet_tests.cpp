// The effect and progress sheets in headless frames, with the real host.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <string_view>

#include "sheet_frames.hpp"

#include "../../app/tests/fake_toolkit.hpp"
#include "app/commands/command_queue.hpp"
#include "app/shell/effect_flow.hpp"
#include "app/shell/shell.hpp"
#include "ui/frame.hpp"
#include "ui/theme.hpp"

namespace brelva::ui {
namespace {

struct EffectSheets : testing::EditorUiTest {
  void SetUp() override {
    EditorUiTest::SetUp();
    kyr_core::Surface& pixels = *shell.state.add_untitled_document(48, 40).document.pixel_target(0, false);
    for (std::uint32_t y = 0; y < pixels.height(); ++y)
      for (std::uint32_t x = 0; x < pixels.width(); ++x)
        pixels.row_mut(y)[x] = {static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 6), 90, 255};
  }
  void frame(int key = -1) {
    ImGuiIO& io = ImGui::GetIO();
    if (key >= 0) io.KeysDown[key] = true;
    ui_frame();
    if (key >= 0) io.KeysDown[key] = false;
  }
  DocumentWindow& window() { return shell.state.windows.front(); }
};

TEST_F(EffectSheets, EveryBuiltInEffectOpensItsSheetOrRunsAndDraws) {
  std::vector<kyr_effects::EffectId> ids;
  for (std::size_t i = 0; i < kyr_effects::adjustment_kind_count; ++i)
    ids.emplace_back(static_cast<kyr_effects::AdjustmentKind>(i));
  for (std::size_t i = 0; i < kyr_effects::effect_kind_count; ++i)
    ids.emplace_back(static_cast<kyr_effects::EffectKind>(i));
  for (const kyr_effects::EffectId id : ids) {
    SCOPED_TRACE(kyr_effects::effect_name(id));
    apply_effect(shell, id);
    frame();
    if (std::holds_alternative<kyr_effects::AdjustmentKind>(id) &&
        kyr_effects::effect_by_id(id).params().empty() &&
        std::get<kyr_effects::AdjustmentKind>(id) != kyr_effects::AdjustmentKind::Curves &&
        std::get<kyr_effects::AdjustmentKind>(id) != kyr_effects::AdjustmentKind::Levels) {
      // Under the progress sheet, which a short render closes in its first frame.
      ui_frames_until([&] { return !shell.sheet; });
      continue;
    }
    ASSERT_TRUE(shell.sheet);
    EXPECT_EQ(shell.sheet->title(), kyr_effects::effect_name(id));
    frame();
    frame(256);  // Escape cancels
    frame();
    EXPECT_FALSE(shell.sheet);
  }
  // Only the effects without parameters were applied, one step each.
  EXPECT_EQ(window().history.undo().size(), 4u);
}

// Levels' black-point marker (the only opaque black the sheet draws; the
// dimming behind it is translucent) is drawn whole inside what its draw
// command shows, with a light edge.
TEST_F(EffectSheets, LevelsMarkersStandWholeWithALightEdge) {
  apply_effect(shell, kyr_effects::AdjustmentKind::Levels);
  for (int i = 0; i < 6; ++i) frame();
  ASSERT_TRUE(shell.sheet);
  const ImDrawData* data = ImGui::GetDrawData();
  int black = 0;
  ImVec2 tip(0, 1e9f);
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    if (std::string_view(list._OwnerName).find("###sheet") == std::string_view::npos) continue;
    for (const ImDrawCmd& cmd : list.CmdBuffer)
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        const ImDrawVert& v = list.VtxBuffer[cmd.VtxOffset + list.IdxBuffer[cmd.IdxOffset + i]];
        if ((v.col & ~IM_COL32_A_MASK) != 0 || (v.col >> IM_COL32_A_SHIFT) < 0xC0) continue;
        ++black;
        if (v.pos.y < tip.y) tip = v.pos;
        EXPECT_GE(v.pos.x, cmd.ClipRect.x);
        EXPECT_LE(v.pos.x, cmd.ClipRect.z);
        EXPECT_LE(v.pos.y, cmd.ClipRect.w);
      }
  }
  ASSERT_GT(black, 0);
  // Secondary-text grey around the marker's tip.
  bool edge = false;
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if ((v.col | IM_COL32_A_MASK) == (IM_COL32(0xA8, 0xA8, 0xAE, 0) | IM_COL32_A_MASK) &&
          (v.col >> IM_COL32_A_SHIFT) > 0 && std::abs(v.pos.x - tip.x) < 2.0f && std::abs(v.pos.y - tip.y) < 2.0f)
        edge = true;
  EXPECT_TRUE(edge);
}

TEST_F(EffectSheets, EnterConfirmsTheShownPreviewAsOneStep) {
  const kyr_core::Surface before = *window().document.pixel_target(0, false);
  apply_effect(shell, kyr_effects::EffectKind::GaussianBlur);
  frame();
  ui_frames_until([&] { return *window().document.pixel_target(0, false) != before; });
  const kyr_core::Surface preview = *window().document.pixel_target(0, false);
  frame(257);
  ui_frames_until([&] { return !shell.sheet; });
  EXPECT_EQ(*window().document.pixel_target(0, false), preview);
  ASSERT_EQ(window().history.undo().size(), 1u);
  EXPECT_EQ(window().history.undo().back().title, "Gaussian Blur");
  EXPECT_EQ(shell.state.last_effect_name, "Gaussian Blur");
}

TEST_F(EffectSheets, EscapeAfterThePreviewPutsThePixelsBack) {
  const kyr_core::Surface before = *window().document.pixel_target(0, false);
  apply_effect(shell, kyr_effects::EffectKind::Pixelate);
  frame();
  ui_frames_until([&] { return *window().document.pixel_target(0, false) != before; });
  frame(256);
  EXPECT_FALSE(shell.sheet);
  EXPECT_EQ(*window().document.pixel_target(0, false), before);
  EXPECT_TRUE(window().history.undo().empty());
}

// The progress sheet over a render that has not answered, still the unseen
// layer it is for its first moments: an Escape pressed then is not lost when
// the sheet shows, it asks the render to stop at once, as the shown sheet's does.
TEST_F(EffectSheets, EscapeWhileTheProgressSheetIsUnseenStopsTheRender) {
  auto [sender, receiver] = kyr_core::make_channel<EffectAnswer>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  EffectJob job{std::move(receiver), {}, cancel, std::make_shared<std::atomic<std::uint32_t>>(0), 40};
  EffectTarget target;
  target.window_id = window().id;
  // Started now for as long as the test runs: the sheet stays in its unseen moments.
  shell.sheet_request = ProgressSheet{std::make_shared<EffectProgress>(EffectProgress{
      std::move(job), kyr_effects::AdjustmentKind::InvertColors, std::move(target), effect_clock_seconds() + 3600.0, std::nullopt})};
  frame();
  ASSERT_TRUE(shell.sheet);
  frame(256);
  frame();
  EXPECT_TRUE(cancel->load());
  EXPECT_TRUE(shell.sheet) << "the sheet stays until the render answers";
}

// The colour the renderer leaves at `p` in the last frame: every triangle
// over it, blended in drawing order, as flat colour (glyphs are drawn as
// their quads, so the points looked at stay clear of text).
ImVec4 drawn_colour_at(ImVec2 p) {
  ImVec4 out(0, 0, 0, 1);
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      const ImVec4 clip = cmd.ClipRect;
      if (cmd.UserCallback || p.x < clip.x || p.y < clip.y || p.x >= clip.z || p.y >= clip.w) continue;
      for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
        const ImDrawVert* v[3];
        for (unsigned k = 0; k < 3; ++k) v[k] = &list.VtxBuffer[cmd.VtxOffset + list.IdxBuffer[cmd.IdxOffset + i + k]];
        const auto edge = [&](const ImDrawVert& a, const ImDrawVert& b) {
          return (b.pos.x - a.pos.x) * (p.y - a.pos.y) - (b.pos.y - a.pos.y) * (p.x - a.pos.x);
        };
        const float area = edge(*v[0], *v[1]) + edge(*v[1], *v[2]) + edge(*v[2], *v[0]);
        const float w0 = edge(*v[1], *v[2]), w1 = edge(*v[2], *v[0]), w2 = edge(*v[0], *v[1]);
        const bool inside = (w0 >= 0 && w1 >= 0 && w2 >= 0) || (w0 <= 0 && w1 <= 0 && w2 <= 0);
        if (!inside || area == 0.0f) continue;
        const float total = w0 + w1 + w2;
        ImVec4 c(0, 0, 0, 0);
        for (unsigned k = 0; k < 3; ++k) {
          const ImVec4 vc = ImGui::ColorConvertU32ToFloat4(v[k]->col);
          const float weight = (k == 0 ? w0 : k == 1 ? w1 : w2) / total;
          c = ImVec4(c.x + vc.x * weight, c.y + vc.y * weight, c.z + vc.z * weight, c.w + vc.w * weight);
        }
        out = ImVec4(c.x * c.w + out.x * (1 - c.w), c.y * c.w + out.y * (1 - c.w), c.z * c.w + out.z * (1 - c.w), 1);
      }
    }
  }
  return out;
}

int red_of(ImVec4 colour) { return static_cast<int>(std::lround(colour.x * 255.0f)); }

// The rectangle of the open sheet's layer.
kyr_core::RectF sheet_layer_rect(const std::string& title) {
  const ImGuiWindow* sheet = ImGui::FindWindowByName(fmt::format("{}###sheet/{}", title, title).c_str());
  if (!sheet) return {};
  return {sheet->Pos.x, sheet->Pos.y, sheet->Pos.x + sheet->Size.x, sheet->Pos.y + sheet->Size.y};
}

bool inside(kyr_core::RectF rect, ImVec2 p) {
  return p.x >= rect.left && p.x <= rect.right && p.y >= rect.top && p.y <= rect.bottom;
}

TEST_F(EffectSheets, ThePreviewBesideTheEffectSheetIsNotDimmedUnlikeUnderOtherSheets) {
  install_theme();
  // The backdrop fades in over a few frames.
  const auto settle = [&] {
    for (int i = 0; i < 20; ++i) frame();
  };
  settle();
  const kyr_core::RectF canvas = shell.state.canvas.rect;
  // Canvas surround far from the image, and the tools panel below its buttons.
  const ImVec2 surround(canvas.left + 30.5f, canvas.bottom - 30.5f), panel(40.5f, canvas.bottom - 30.5f);
  const int surround_red = red_of(drawn_colour_at(surround)), panel_red = red_of(drawn_colour_at(panel));
  ASSERT_EQ(surround_red, 0x1E);

  // The sheets whose live preview is the point of opening them.
  const std::pair<std::string, std::function<void()>> previews[] = {
      {"Gaussian Blur", [&] { apply_effect(shell, kyr_effects::EffectKind::GaussianBlur); }},
      {"Rotate / Zoom",
       [&] {
         queue_command(layer_command::RotateZoom{});
         shell.per_frame_logic(toolkit);
       }},
  };
  for (const auto& [title, open] : previews) {
    SCOPED_TRACE(title);
    open();
    settle();
    ASSERT_TRUE(shell.sheet);
    const kyr_core::RectF sheet = sheet_layer_rect(title);
    // The free end of the button row, left of Cancel, over the inspector.
    const ImVec2 on_sheet(canvas.right + 20.5f, sheet.bottom - 25.5f);
    ASSERT_TRUE(inside(sheet, on_sheet) && !inside(canvas, on_sheet));
    EXPECT_EQ(red_of(drawn_colour_at(surround)), surround_red);
    EXPECT_LT(red_of(drawn_colour_at(panel)), panel_red - 5);
    EXPECT_EQ(red_of(drawn_colour_at(on_sheet)), 0x2A);
    frame(escape_key);
    settle();
    ASSERT_FALSE(shell.sheet);
  }

  queue_command(image_command::Resize{});
  shell.per_frame_logic(toolkit);
  settle();
  ASSERT_EQ(shell.sheet->title(), "Resize Image");
  EXPECT_LT(red_of(drawn_colour_at(surround)), surround_red - 5);
  EXPECT_LT(red_of(drawn_colour_at(panel)), panel_red - 5);
}

// Beside the effect sheet, or with `rotate_zoom` beside the Rotate / Zoom sheet.
void wheel_and_drags_beside_a_preview_sheet(EffectSheets& test, bool rotate_zoom) {
  DocumentWindow& window = test.window();
  AppShell& shell = test.shell;
  const auto frame = [&](int key = -1) { test.frame(key); };
  // Zoomed in far enough that the image fills the canvas and can be panned.
  window.view.zoom = 24.0f;
  const kyr_core::Surface before = *window.document.pixel_target(0, false);
  if (rotate_zoom) {
    queue_command(layer_command::RotateZoom{});
    shell.per_frame_logic(test.toolkit);
  } else {
    apply_effect(shell, kyr_effects::EffectKind::GaussianBlur);
    frame();
    test.ui_frames_until([&] { return *window.document.pixel_target(0, false) != before; });
  }
  const kyr_core::Surface preview = *window.document.pixel_target(0, false);
  // The sheet settles in place over its first frames.
  for (int i = 0; i < 3; ++i) frame();
  const std::string title = rotate_zoom ? "Rotate / Zoom" : "Gaussian Blur";
  ASSERT_EQ(shell.sheet ? shell.sheet->title() : "", title);
  const kyr_core::RectF canvas = shell.state.canvas.rect, sheet = sheet_layer_rect(title);
  const ImVec2 beside(canvas.left + 200.5f, canvas.top + 300.5f), on_sheet(sheet.left + 10.5f, sheet.top + 15.5f);
  ASSERT_TRUE(inside(canvas, beside) && !inside(sheet, beside));
  ASSERT_TRUE(inside(canvas, on_sheet) && inside(sheet, on_sheet));

  ImGuiIO& io = ImGui::GetIO();
  const auto wheel = [&](ImVec2 at, bool ctrl) {
    io.MousePos = at;
    frame();
    io.KeyCtrl = ctrl;
    io.MouseWheel = 1.0f;
    frame();
    io.MouseWheel = 0.0f;
    io.KeyCtrl = false;
    frame();
  };
  const auto drag = [&](ImVec2 from, int button) {
    io.MousePos = from;
    frame();
    io.MouseDown[button] = true;
    frame();
    for (int step = 1; step <= 3; ++step) {
      io.MousePos = ImVec2(from.x - 40.0f * static_cast<float>(step), from.y + 30.0f * static_cast<float>(step));
      frame();
    }
    io.MouseDown[button] = false;
    frame();
  };
  struct Case {
    const char* what;
    std::function<void()> gesture;
    // A zoom about the pointer moves the centre too.
    bool moves, zooms;
  };
  const Case cases[] = {
      {"wheel beside", [&] { wheel(beside, false); }, true, false},
      {"ctrl+wheel beside", [&] { wheel(beside, true); }, true, true},
      {"middle drag beside", [&] { drag(beside, ImGuiMouseButton_Middle); }, true, false},
      {"primary drag beside", [&] { drag(beside, ImGuiMouseButton_Left); }, true, false},
      {"wheel over the sheet", [&] { wheel(on_sheet, false); }, false, false},
      {"ctrl+wheel over the sheet", [&] { wheel(on_sheet, true); }, false, false},
      {"middle drag from the sheet", [&] { drag(on_sheet, ImGuiMouseButton_Middle); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CanvasView view = window.view;
    c.gesture();
    const CanvasView& now = window.view;
    EXPECT_EQ(now.zoom != view.zoom || now.centre_x != view.centre_x || now.centre_y != view.centre_y, c.moves);
    EXPECT_EQ(now.zoom != view.zoom, c.zooms);
  }
  // The Paintbrush drew nothing into the layer under the sheet.
  EXPECT_EQ(*window.document.pixel_target(0, false), preview);
  EXPECT_TRUE(window.history.undo().empty());
  ASSERT_TRUE(shell.sheet);

  // Under any other sheet the canvas takes no view input.
  frame(escape_key);
  queue_command(image_command::Resize{});
  shell.per_frame_logic(test.toolkit);
  frame();
  frame();
  ASSERT_EQ(shell.sheet->title(), "Resize Image");
  const CanvasView view = window.view;
  wheel(beside, true);
  drag(beside, ImGuiMouseButton_Middle);
  EXPECT_EQ(window.view.zoom, view.zoom);
  EXPECT_EQ(window.view.centre_x, view.centre_x);
  EXPECT_EQ(window.view.centre_y, view.centre_y);
}

TEST_F(EffectSheets, BesideTheEffectSheetTheWheelAndDragsMoveTheViewAndNoToolPaints) {
  wheel_and_drags_beside_a_preview_sheet(*this, false);
}

TEST_F(EffectSheets, BesideTheRotateZoomSheetTheWheelAndDragsMoveTheViewAndNoToolPaints) {
  wheel_and_drags_beside_a_preview_sheet(*this, true);
}

}  // namespace
}  // namespace brelva::ui
