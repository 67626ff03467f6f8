// The image itself: shadow and checkerboard under it, its tiles, the pixel
// grid and its border.
#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "app/canvas/canvas_tiles.hpp"
#include "kyr_core/log.hpp"
#include "ui/canvas/canvas_draw.hpp"
#include "ui/canvas/gl_textures.hpp"

namespace brelva::ui::canvas {

using kyr_core::RectF;

namespace {

constexpr float checker_tile = 256.0f;

ImTextureID texture_id(std::uintptr_t handle) { return reinterpret_cast<ImTextureID>(handle); }

}  // namespace

void request_repaint() {
  if (glfwGetCurrentContext()) glfwPostEmptyEvent();
}

void draw_surround(ImDrawList& draw, RectF area, std::optional<RectF> hole) {
  const auto fill = [&](float left, float top, float right, float bottom) {
    if (left < right && top < bottom) draw.AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), surround_colour);
  };
  if (!hole || !(hole->left < hole->right && hole->top < hole->bottom)) {
    fill(area.left, area.top, area.right, area.bottom);
    return;
  }
  // Bands above and below the hole, then beside it; they share the hole's
  // own edges, so no pixel is left out or filled twice.
  const float top = std::clamp(hole->top, area.top, area.bottom);
  const float bottom = std::clamp(hole->bottom, top, area.bottom);
  fill(area.left, area.top, area.right, top);
  fill(area.left, bottom, area.right, area.bottom);
  fill(area.left, top, std::min(hole->left, area.right), bottom);
  fill(std::max(hole->right, area.left), top, area.right, bottom);
}

std::optional<RectF> opaque_image_rect(const ViewTransform& view, const DocumentWindow& window, RectF content) {
  if (!view.axis_aligned()) return std::nullopt;
  const RectF image = tile_screen_rect(view, {0, 0, window.document.width, window.document.height});
  return RectF{std::max(image.left, content.left), std::max(image.top, content.top),
               std::min(image.right, content.right), std::min(image.bottom, content.bottom)};
}

void draw_backdrop(ImDrawList& draw, const ViewTransform& view, const DocumentWindow& window) {
  const float w = static_cast<float>(window.document.width) * view.zoom;
  const float h = static_cast<float>(window.document.height) * view.zoom;
  if (!view.axis_aligned()) {
    const std::uintptr_t checker = checkerboard_texture(1);
    if (checker == 0) return;
    const float iw = static_cast<float>(window.document.width), ih = static_cast<float>(window.document.height);
    draw.AddImageQuad(texture_id(checker), screen_of(view, 0, 0), screen_of(view, iw, 0), screen_of(view, iw, ih),
                      screen_of(view, 0, ih), ImVec2(0, 0), ImVec2(w / checker_tile, 0),
                      ImVec2(w / checker_tile, h / checker_tile), ImVec2(0, h / checker_tile));
    return;
  }
  // The tiles' own outline, so the checkerboard ends exactly where they do.
  const RectF image = tile_screen_rect(view, {0, 0, window.document.width, window.document.height});
  const ImVec2 min(image.left, image.top);
  const ImVec2 max(image.right, image.bottom);
  // A soft shadow 2 points down, blurred over 14 points: rings of falling
  // alpha around the image, which covers the shadow's middle anyway.
  for (int i = 0; i < 7; ++i) {
    const float spread = static_cast<float>(i) * 2.0f + 1.0f;
    const auto alpha = static_cast<std::uint8_t>(120 * (7 - i) / 28);
    draw.AddRect(ImVec2(min.x - spread, min.y + 2 - spread), ImVec2(max.x + spread, max.y + 2 + spread),
                 IM_COL32(0, 0, 0, alpha), spread, 0, 2.0f);
  }
  // The checkerboard goes under each tile that lets it show (`draw_tiles`):
  // under an opaque one it would only cost a renderer that rasterizes on the
  // processor another pass over the image.
}

bool draw_tiles(ImDrawList& draw, const ViewTransform& view, DocumentWindow& window, RectF content) {
  const std::uint32_t width = window.document.width, height = window.document.height;
  const RectF seen = view_screen_rect_to_image(view, content);
  // About one texel per device pixel.
  const float pixels_per_point = std::max(ImGui::GetIO().DisplayFramebufferScale.x, 1.0f);
  const std::uint32_t level = tile_level_for_scale(double{view.zoom} * pixels_per_point, width, height);
  const std::optional<TileRange> range = visible_tile_range(seen, width, height, level);
  if (!range) return true;
  bool complete = false;
  const std::vector<TileCell> cells = tile_grid_cells(*range, width, height, level);
  if (TileTextureMaker* maker = gl_tile_textures()) {
    const float iw = static_cast<float>(width), ih = static_cast<float>(height);
    const kyr_core::PointF middle{(std::clamp(seen.left, 0.0f, iw) + std::clamp(seen.right, 0.0f, iw)) / 2,
                                  (std::clamp(seen.top, 0.0f, ih) + std::clamp(seen.bottom, 0.0f, ih)) / 2};
    TileFillOptions options;
    options.repaint = &glfwPostEmptyEvent;
    const TileFillStatus status =
        run_tile_fill(window.tiles, cells, middle, window.document, shown_mask_surface(window), *maker, options);
    if (status.more_frames) request_repaint();
    complete = status.complete;
  }
  // Axis-aligned tiles take the same screen edges as the checkerboard under them.
  const auto screen_corners = [&](const RectF& r) {
    if (view.axis_aligned()) {
      const RectF screen = image_part_screen_rect(view, r);
      return std::array{ImVec2(screen.left, screen.top), ImVec2(screen.right, screen.top),
                        ImVec2(screen.right, screen.bottom), ImVec2(screen.left, screen.bottom)};
    }
    return std::array{screen_of(view, r.left, r.top), screen_of(view, r.right, r.top),
                      screen_of(view, r.right, r.bottom), screen_of(view, r.left, r.bottom)};
  };
  const std::vector<TileDraw> draws = tile_draws(window.tiles, cells, width, height);
  // Read with the frame lines that follow: a frame that showed holes where
  // the image has pixels.
  if (kyr_core::log_enabled(kyr_core::LogLevel::Trace, "brelva::canvas"))
    kyr_core::log_trace("brelva::canvas", fmt::format("tiles drawn: {} visible, {} unpictured", cells.size(),
                                                      unpictured_tiles(window.tiles, cells, width, height)));
  // Axis-aligned, the checkerboard lies under the tiles that let it show, its
  // squares placed from the image's corner as one board; a turned view has
  // it under the whole image (`draw_backdrop`).
  if (const std::uintptr_t checker = checkerboard_texture(0); checker != 0 && view.axis_aligned()) {
    const RectF image = tile_screen_rect(view, {0, 0, width, height});
    for (const TileDraw& tile : draws) {
      if (!tile.backdrop) continue;
      const RectF screen = image_part_screen_rect(view, tile.image);
      const RectF seen{std::max(screen.left, content.left), std::max(screen.top, content.top),
                       std::min(screen.right, content.right), std::min(screen.bottom, content.bottom)};
      for (const CheckerQuad& quad : checker_quads(image, seen, checker_tile))
        draw.AddImage(texture_id(checker), ImVec2(quad.screen.left, quad.screen.top),
                      ImVec2(quad.screen.right, quad.screen.bottom), ImVec2(quad.uv.left, quad.uv.top),
                      ImVec2(quad.uv.right, quad.uv.bottom));
    }
  }
  for (const TileDraw& tile : draws) {
    if (tile.texture) continue;
    const auto [a, b, c, d] = screen_corners(tile.image);
    // A rectangle gets no anti-aliased fringe, so neighbouring tiles meet without a seam.
    if (view.axis_aligned())
      draw.AddRectFilled(a, c, pending_tile_colour);
    else
      draw.AddQuadFilled(a, b, c, d, pending_tile_colour);
  }
  // No two draws overlap but the flat fill and the old picture over it, so
  // the opaque textures may go last, unblended.
  const auto draw_textures = [&](bool opaque) {
    for (const TileDraw& tile : draws) {
      if (!tile.texture || tile.texture->opaque != opaque) continue;
      const ImTextureID id = texture_id(tile.texture->handle());
      const auto [a, b, c, d] = screen_corners(tile.image);
      const auto uv = tile_draw_corner_uvs(tile);
      draw.AddImageQuad(id, a, b, c, d, ImVec2(uv[0][0], uv[0][1]), ImVec2(uv[1][0], uv[1][1]),
                        ImVec2(uv[2][0], uv[2][1]), ImVec2(uv[3][0], uv[3][1]));
    }
  };
  begin_premultiplied(draw);
  draw_textures(false);
  begin_opaque(draw);
  draw_textures(true);
  end_premultiplied(draw);
  return complete;
}

void draw_grid_and_border(ImDrawList& draw, const ViewTransform& view, const AppState& state,
                          const DocumentWindow& window, RectF content) {
  const float device = 1.0f / std::max(ImGui::GetIO().DisplayFramebufferScale.x, 1.0f);
  const float iw = static_cast<float>(window.document.width), ih = static_cast<float>(window.document.height);
  if (state.show_grid && view.zoom >= 2.0f) {
    const RectF image = view_screen_rect_to_image(view, content);
    const float x0 = std::max(std::floor(image.left), 0.0f), x1 = std::min(std::max(std::ceil(image.right), 0.0f), iw);
    const float y0 = std::max(std::floor(image.top), 0.0f), y1 = std::min(std::max(std::ceil(image.bottom), 0.0f), ih);
    if (x0 < x1 && y0 < y1) {
      const auto& g = state.grid_color;
      const ImU32 colour = IM_COL32(g[0], g[1], g[2], g[3]);
      for (float x = x0; x <= x1; ++x) draw.AddLine(screen_of(view, x, y0), screen_of(view, x, y1), colour, device);
      for (float y = y0; y <= y1; ++y) draw.AddLine(screen_of(view, x0, y), screen_of(view, x1, y), colour, device);
    }
  }
  const ImU32 border = IM_COL32(0, 0, 0, 160);
  if (view.axis_aligned()) {
    // ImGui strokes half a pixel inside the rectangle it is given: one device
    // pixel out, the line lies just outside the image.
    draw.AddRect(ImVec2(view.origin.x - device, view.origin.y - device),
                 ImVec2(view.origin.x + iw * view.zoom + device, view.origin.y + ih * view.zoom + device), border, 0.0f,
                 0, device);
  } else {
    const ImVec2 corners[] = {screen_of(view, 0, 0), screen_of(view, iw, 0), screen_of(view, iw, ih),
                              screen_of(view, 0, ih)};
    draw.AddPolyline(corners, 4, border, ImDrawFlags_Closed, device);
  }
}

}  // namespace brelva::ui::canvas
