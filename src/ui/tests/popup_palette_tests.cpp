#include "ui/popup_palette.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "app/commands/command_queue.hpp"
#include "app/panels/popup_model.hpp"
#include "app/tools/tool_dispatch.hpp"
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
  void click(PointF at, int button = 0) {
    click_in_frames([this] { frame(); }, ImVec2(at.x, at.y), button);
  }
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

// One recent colour fills the band between the two circles all round: no
// corner of a polygon reaches in towards the colour ring, and no seam.
TEST_F(PopupPalette, ASingleRecentColourIsARoundRing) {
  const ColorBgra teal{0x80, 0x70, 0x10, 255};
  state.recent_colors = {teal};
  frame();
  const ColorBgra shown = displayed_color(teal);
  const ImU32 colour = IM_COL32(shown.r, shown.g, shown.b, shown.a);
  const PopupGeometry g = popup_geometry(state.popup_center, state.popup);
  std::vector<float> angles;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.col != colour) continue;
      const float dx = v.pos.x - g.center.x, dy = v.pos.y - g.center.y;
      const float r = std::hypot(dx, dy);
      EXPECT_GE(r, g.recent_inner - 0.01f);
      EXPECT_LE(r, g.recent_outer + 0.01f);
      angles.push_back(std::atan2(dy, dx));
    }
  ASSERT_FALSE(angles.empty());
  std::sort(angles.begin(), angles.end());
  angles.push_back(angles.front() + 2.0f * std::numbers::pi_v<float>);
  float widest = 0.0f;
  for (std::size_t i = 1; i < angles.size(); ++i) widest = std::max(widest, angles[i] - angles[i - 1]);
  // The band's inner edge stays within a quarter point of its circle.
  EXPECT_LT(g.recent_inner * (1.0f - std::cos(widest / 2.0f)), 0.25f);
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

// A texture that exists only as its id.
struct NamedTexture final : TileTexture {
  std::uintptr_t id;
  NamedTexture(std::uintptr_t id, std::uint32_t w, std::uint32_t h) : TileTexture(w, h), id(id) {}
  std::uintptr_t handle() const override { return id; }
};

// The bounds of what the palette drew with this texture; none when it drew nothing with it.
std::optional<ImRect> drawn_with(ImTextureID texture) {
  const ImGuiWindow* window = ImGui::FindWindowByName("##popup_palette");
  if (!window) return std::nullopt;
  const ImDrawList& list = *window->DrawList;
  std::optional<ImRect> bounds;
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    if (cmd.UserCallback || cmd.TextureId != texture) continue;
    for (unsigned i = 0; i < cmd.ElemCount; ++i) {
      const ImVec2 p =
          list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])].pos;
      if (!bounds) bounds = ImRect(p, p);
      bounds->Add(p);
    }
  }
  return bounds;
}

// Font-texture vertices inside the box that are not the plain white pixel: glyphs.
int glyph_vertices_in(const ImRect& box) {
  const ImDrawList& list = *ImGui::FindWindowByName("##popup_palette")->DrawList;
  const ImVec2 white = ImGui::GetFontTexUvWhitePixel();
  int count = 0;
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    if (cmd.UserCallback || cmd.TextureId != ImGui::GetIO().Fonts->TexID) continue;
    for (unsigned i = 0; i < cmd.ElemCount; ++i) {
      const ImDrawVert& v =
          list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])];
      if (box.Contains(v.pos) && (v.uv.x != white.x || v.uv.y != white.y)) ++count;
    }
  }
  return count;
}

TEST_F(PopupPalette, ALonePresetGetsAWholeSlot) {
  kyr_brush::BrushPreset preset;
  preset.name = "Ink";
  state.brush_library.push_back(preset);
  state.brush_tags.tags["Inks"].push_back("Ink");
  state.brush_tags.popup_tag = "Inks";
  // As wide as the ring allows, like each of three: not the least slot of 4 points.
  const float r = 36.75f, mid = 133.75f, w = 1.5f * r, h = 0.825f * r;
  const auto [pw, ph] = brush_preview_pixel_size(w, h, 1.0f);
  state.brush_previews.request(state.brush_library[0], pw, ph).texture = std::make_unique<NamedTexture>(1000, pw, ph);
  frame();
  const std::optional<ImRect> image = drawn_with(reinterpret_cast<ImTextureID>(std::uintptr_t{1000}));
  ASSERT_TRUE(image);
  EXPECT_NEAR(image->Min.x, centre.x - w / 2, 0.01f);
  EXPECT_NEAR(image->Min.y, centre.y - mid - h / 2, 0.01f);
}

TEST_F(PopupPalette, EachPresetSlotShowsThePresetsPreviewAndNoLetter) {
  // Every stroke from the plain white pixel, so any other texture position is a glyph.
  ImGui::GetStyle().AntiAliasedLinesUseTex = false;
  for (const char* name : {"\u00d6lpinsel", "Ink", "Chalk"}) {
    kyr_brush::BrushPreset preset;
    preset.name = name;
    state.brush_library.push_back(preset);
    state.brush_tags.tags["Oils"].push_back(name);
  }
  state.brush_tags.popup_tag = "Oils";
  // Three slots of radius 36.75 on the ring's middle (133.75 from the centre);
  // each preview is 1.5 r × 0.825 r.
  const float r = 36.75f, mid = 133.75f, w = 1.5f * r, h = 0.825f * r;
  const auto [pw, ph] = brush_preview_pixel_size(w, h, 1.0f);
  for (std::size_t i = 0; i < 3; ++i)
    state.brush_previews.request(state.brush_library[i], pw, ph).texture =
        std::make_unique<NamedTexture>(1000 + i, pw, ph);
  frame();
  for (std::size_t i = 0; i < 3; ++i) {
    const float angle = static_cast<float>(i) * 2.0f * 3.14159265f / 3.0f;
    const ImVec2 c(centre.x + mid * std::sin(angle), centre.y - mid * std::cos(angle));
    const std::optional<ImRect> image = drawn_with(reinterpret_cast<ImTextureID>(std::uintptr_t{1000 + i}));
    ASSERT_TRUE(image) << state.brush_library[i].name;
    EXPECT_NEAR(image->Min.x, c.x - w / 2, 0.01f);
    EXPECT_NEAR(image->Max.x, c.x + w / 2, 0.01f);
    EXPECT_NEAR(image->Min.y, c.y - h / 2, 0.01f);
    EXPECT_NEAR(image->Max.y, c.y + h / 2, 0.01f);
    EXPECT_EQ(glyph_vertices_in(ImRect(c.x - r, c.y - r, c.x + r, c.y + r)), 0) << state.brush_library[i].name;
  }
}

}  // namespace
}  // namespace brelva::ui
