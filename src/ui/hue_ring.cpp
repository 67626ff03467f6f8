/*
 * Paints a ring of hues around a triangle of hue, white and black, and turns a drag on it into a
 * new primary colour. The selector first settles the HSVA to show, lets the drag change it, stores
 * it back in the state, and only then draws, so the mesh and both markers agree within one frame.
 */
#include "ui/hue_ring.hpp"

#include <imgui.h>

#include "app/core/shell_utils.hpp"
#include "app/panels/hue_ring.hpp"

namespace brelva::ui {

namespace {

using kyr_core::PointF;

// 96 quads of 3.75 degrees close the full 360, so the step in `mesh` has to change with this
// count.
constexpr int ring_quads = 96;
constexpr ImU32 white = IM_COL32(255, 255, 255, 255);
constexpr ImU32 black = IM_COL32(0, 0, 0, 255);

ImVec2 vec(PointF p) { return {p.x, p.y}; }

// 0xAARRGGBB as the toolkit's packed colour.
ImU32 packed(std::uint32_t argb) {
  return IM_COL32((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, (argb >> 24) & 0xFF);
}

ImU32 pure_hue(float hue) { return packed(hsva_to_argb({hue, 1.0f, 1.0f, 255})); }

void mesh(ImDrawList& painter, const HueRing& ring, float hue) {
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  const float inner = ring.radius - ring.ring_width(), outer = ring.radius;
  // Must equal what is written below: 96 * 6 + 3 = 579 indices and 96 * 4 + 3 = 387 vertices.
  painter.PrimReserve(ring_quads * 6 + 3, ring_quads * 4 + 3);
  for (int k = 0; k < ring_quads; ++k) {
    const float h0 = static_cast<float>(k) * 3.75f, h1 = static_cast<float>(k + 1) * 3.75f;
    // Each vertex written advances this index, so it is read afresh before every shape.
    const auto base = static_cast<ImDrawIdx>(painter._VtxCurrentIdx);
    painter.PrimWriteVtx(vec(hue_position(ring, h0, inner)), uv, pure_hue(h0));
    painter.PrimWriteVtx(vec(hue_position(ring, h0, outer)), uv, pure_hue(h0));
    painter.PrimWriteVtx(vec(hue_position(ring, h1, inner)), uv, pure_hue(h1));
    painter.PrimWriteVtx(vec(hue_position(ring, h1, outer)), uv, pure_hue(h1));
    for (const int i : {0, 1, 2, 1, 3, 2}) painter.PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
  }
  const HueTriangle corners = hue_triangle(ring, hue);
  const auto base = static_cast<ImDrawIdx>(painter._VtxCurrentIdx);
  painter.PrimWriteVtx(vec(corners.hue), uv, pure_hue(hue));
  painter.PrimWriteVtx(vec(corners.white), uv, white);
  painter.PrimWriteVtx(vec(corners.black), uv, black);
  for (const int i : {0, 1, 2}) painter.PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
}

}  // namespace

void hue_triangle_selector(ImDrawList& painter, AppState& state, PointF centre, float radius,
                           const std::optional<SelectorDrag>& drag) {
  const HueRing ring{centre, radius};
  const std::uint32_t primary = state.env.primary.to_u32();
  Hsva shown = shown_hsva(primary, state.popup_color_hsva);
  if (drag) {
    if (const auto moved = hue_ring_drag(ring, shown, drag->origin, drag->point)) {
      shown = *moved;
      state.env.primary = kyr_core::ColorBgra::from_u32(hsva_to_argb(shown));
    }
  }
  // Kept without a drag too: a grey primary colour carries no hue from which the triangle could be
  // turned.
  state.popup_color_hsva = shown;

  mesh(painter, ring, shown.hue);
  const float w = ring.ring_width();
  const PointF hue_marker = hue_position(ring, shown.hue, radius - w / 2.0f);
  // The white stroke reaches 1 past its radius, where the black one, 1 wide and 1.5 further out,
  // begins.
  painter.AddCircle(vec(hue_marker), w / 2.0f, white, 0, 2.0f);
  painter.AddCircle(vec(hue_marker), w / 2.0f + 1.5f, black, 0, 1.0f);
  const PointF sv = saturation_value_position(hue_triangle(ring, shown.hue), shown.saturation, shown.value);
  painter.AddCircle(vec(sv), 5.0f, white, 0, 2.0f);
  painter.AddCircle(vec(sv), 6.5f, black, 0, 1.0f);
}

}  // namespace brelva::ui
