/*
 * Draws an effect's parameter grid in a headless window, one slider to a frame, and reads the
 * window's vertex buffer back to check that the slider's value text and its grab do not overlap.
 * Vertices are sorted by colour and by texture position, and the bounds of each sort are gathered
 * in a box.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <vector>

#include "headless_imgui.hpp"
#include "ui/effects/effect_body.hpp"

namespace brelva::ui {
namespace {

// Starts inside out, so the first point added sets all four sides. A box that got no point keeps
// left above right and overlaps nothing.
struct Box {
  float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
  void add(ImVec2 p) {
    left = std::min(left, p.x), top = std::min(top, p.y), right = std::max(right, p.x), bottom = std::max(bottom, p.y);
  }
  bool overlaps(const Box& other) const {
    return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
  }
};

// A slider whose handle sits in the middle of its track (0 of -180…180, 0.5
// of 0…1) still shows its value clear of the handle.
TEST_F(HeadlessUiTest, EffectSliderValuesStayClearOfTheirHandles) {
  std::vector<kyr_effects::ParamSpec> specs{{kyr_effects::IntParam{-180, 180, 0}, "Hue"},
                                            {kyr_effects::DoubleParam{0.0, 1.0, 0.5}, "Amount"}};
  for (std::size_t row = 0; row < specs.size(); ++row) {
    SCOPED_TRACE(specs[row].label);
    // One value per spec, in the same order and of the matching number type; each is the midpoint
    // of its range, as (-180 + 180) / 2 = 0.
    std::vector<kyr_effects::ParamValue> values{std::int32_t{0}, 0.5};
    std::uint32_t reseeds = 0;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(320, 200));
    ImGui::Begin("grid");
    ImDrawList& list = *ImGui::GetWindowDrawList();
    // Begin may already have drawn the window's own background and title, so only vertices from
    // here on are counted as the grid's.
    const int first = list.VtxBuffer.Size;
    const std::span one(&specs[row], 1);
    std::vector<kyr_effects::ParamValue> value{values[row]};
    effect_param_grid(one, value, reseeds);
    Box grab, text;
    const ImU32 grab_colour = ImGui::GetColorU32(ImGuiCol_SliderGrab);
    const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    Box frame;
    for (int i = first; i < list.VtxBuffer.Size; ++i) {
      const ImDrawVert& v = list.VtxBuffer[i];
      // Plain fills sample the font texture's white pixel; glyphs sample elsewhere.
      const bool glyph = v.uv.x != white.x || v.uv.y != white.y;
      if (v.col == grab_colour && !glyph) grab.add(v.pos);
      if (v.col == ImGui::GetColorU32(ImGuiCol_FrameBg) && !glyph) frame.add(v.pos);
    }
    // The value's glyphs, inside the slider's frame; the label stands left of it.
    for (int i = first; i < list.VtxBuffer.Size; ++i) {
      // This needs a second pass, since frame.left is final only after every frame vertex has been
      // seen.
      const ImDrawVert& v = list.VtxBuffer[i];
      if (v.col == text_colour && (v.uv.x != white.x || v.uv.y != white.y) && v.pos.x >= frame.left) text.add(v.pos);
    }
    ImGui::End();
    ImGui::Render();
    // Both boxes must hold something first, or the overlap check below would pass with nothing
    // drawn.
    ASSERT_LT(grab.left, grab.right);
    ASSERT_LT(text.left, text.right);
    EXPECT_FALSE(grab.overlaps(text)) << "grab " << grab.left << "-" << grab.right << ", value " << text.left << "-"
                                      << text.right;
  }
}

}  // namespace
}  // namespace brelva::ui
