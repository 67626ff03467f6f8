#include "ui/popup_palette.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>

#include "app/command_queue.hpp"
#include "app/tool_dispatch.hpp"
#include "headless_imgui.hpp"
#include "pointer_input.hpp"

namespace brelva::ui {
namespace {

using kyr_core::ColorBgra;
using kyr_core::PointF;
using kyr_tools::ToolKind;

constexpr int palette_escape_key = 27;
// The default disc (radius 192.5) asked for at the canvas centre.
constexpr PointF centre{500.0f, 350.0f};

struct PopupPalette : HeadlessUiTest {
  AppState state = default_editor_state();
  kyr_core::RectF canvas{0, 0, 1000, 700};

  PopupPalette() { display = ImVec2(1000, 700); }
  void SetUp() override {
    HeadlessUiTest::SetUp();
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = palette_escape_key;
    state.add_untitled_document(64, 48);
    state.popup_requested = true;
    state.popup_request_point = centre;
    frame();
  }

  void frame() {
    ImGui::NewFrame();
    popup_palette_frame(state, canvas);
    ImGui::Render();
  }
  void click(PointF at, int button = 0) { click_in_frames([this] { frame(); }, ImVec2(at.x, at.y), button); }
  void drag(PointF from, PointF to) {
    drag_in_frames([this] { frame(); }, ImVec2(from.x, from.y), ImVec2(to.x, to.y));
  }
};

TEST_F(PopupPalette, OpensWhereAskedAndClosesOnEscapeOrAPressOutside) {
  ASSERT_TRUE(state.popup_open);
  EXPECT_EQ(state.popup_center, centre);
  ImGui::GetIO().KeysDown[palette_escape_key] = true;
  frame();
  ImGui::GetIO().KeysDown[palette_escape_key] = false;
  EXPECT_FALSE(state.popup_open);

  // Asked for at the corner: held 20 points inside the left and top edges.
  state.popup_requested = true;
  state.popup_request_point = PointF{5, 5};
  frame();
  ASSERT_TRUE(state.popup_open);
  EXPECT_EQ(state.popup_center, (PointF{212.5f, 212.5f}));
  click({950, 650});
  EXPECT_FALSE(state.popup_open);
}

TEST_F(PopupPalette, SwatchesSwapOrResetTheColours) {
  const float corner = 194.5f / std::sqrt(2.0f);
  const PointF primary{centre.x + corner, centre.y + corner};
  state.env.primary = {0, 0, 255, 255};
  state.env.secondary = {0, 255, 0, 255};
  click(primary);
  EXPECT_EQ(state.env.primary, (ColorBgra{0, 255, 0, 255}));
  EXPECT_EQ(state.env.secondary, (ColorBgra{0, 0, 255, 255}));
  click(primary, 1);
  EXPECT_EQ(state.env.primary, (ColorBgra{0, 0, 0, 255}));
  EXPECT_EQ(state.env.secondary, (ColorBgra{255, 255, 255, 255}));
  EXPECT_TRUE(state.popup_open);
}

TEST_F(PopupPalette, RecentColoursSetPrimaryOrSecondary) {
  const ColorBgra red{0, 0, 255, 255};
  state.recent_colors = {red};
  const PointF bottom{centre.x, centre.y + 83.0f};
  click(bottom);
  EXPECT_EQ(state.env.primary, red);
  click(bottom, 1);
  EXPECT_EQ(state.env.secondary, red);
  EXPECT_TRUE(state.popup_open);
}

TEST_F(PopupPalette, RotationRingSnapsAndResetsOnDoubleClick) {
  const float mid = (192.5f + 174.5f) / 2.0f;
  click({centre.x + mid, centre.y});
  EXPECT_FLOAT_EQ(state.active_window()->view.rotation, 90.0f);
  const float a = 17.0f * 3.14159265f / 180.0f;
  click({centre.x + mid * std::sin(a), centre.y - mid * std::cos(a)});
  EXPECT_NEAR(state.active_window()->view.rotation, 15.0f, 1e-3f);
  click({centre.x - mid, centre.y});
  EXPECT_FLOAT_EQ(state.active_window()->view.rotation, -90.0f);
  // A double click sets 0 wherever it lands.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(centre.x + mid, centre.y);
  for (int i = 0; i < 2; ++i) {
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  }
  EXPECT_FLOAT_EQ(state.active_window()->view.rotation, 0.0f);
  EXPECT_TRUE(state.popup_open);
}

TEST_F(PopupPalette, PickingAPresetFromTheTextToolSwitchesToThePaintbrush) {
  kyr_brush::BrushPreset ink;
  ink.name = "Ink";
  ink.size = 800.0f;
  state.brush_library = {ink};
  state.brush_tags.tags["Favorites"] = {"Ink"};
  state.brush_tags.popup_tag = "Favorites";
  switch_tool(state, ToolKind::Text);
  // A lone preset sits at the top of the preset ring.
  click({centre.x, centre.y - (93.0f + 174.5f) / 2.0f});
  EXPECT_FALSE(state.popup_open);
  EXPECT_EQ(state.tool_kind, ToolKind::Paintbrush);
  EXPECT_EQ(state.previous_tool_kind, ToolKind::Text);
  EXPECT_EQ(state.env.brushes.paint.name, "Ink");
  EXPECT_FLOAT_EQ(state.env.pen_width, 500.0f);
}

TEST_F(PopupPalette, TheSelectorEditsThePrimaryColourKeepingItsAlpha) {
  state.env.primary = {0, 0, 255, 200};
  // From the ring's right edge: hue 90.
  drag({centre.x + 64.0f, centre.y}, {centre.x + 64.0f, centre.y + 0.5f});
  const ColorBgra turned = state.env.primary;
  EXPECT_EQ(turned.a, 200);
  EXPECT_GT(turned.g, 250);
  EXPECT_LT(turned.b, 5);
  ASSERT_TRUE(state.popup_color_hsva);
  EXPECT_NEAR(state.popup_color_hsva->hue, 90.0f, 1.0f);
  // From the centre far past the black corner (240° on from the hue's): black, the hue kept.
  drag(centre, {centre.x - 100.0f, centre.y - 173.0f});
  EXPECT_EQ(state.env.primary, (ColorBgra{0, 0, 0, 200}));
  EXPECT_NEAR(state.popup_color_hsva->hue, 90.0f, 1.0f);
}

}  // namespace
}  // namespace brelva::ui
