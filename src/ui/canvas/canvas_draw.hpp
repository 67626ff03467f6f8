#pragma once
// The drawing pieces of one canvas frame, in the order the canvas calls them.

#include <imgui.h>

#include <optional>

#include "app/canvas/canvas_tiles.hpp"
#include "app/canvas/view_transform.hpp"
#include "app/state.hpp"

namespace brelva::ui::canvas {

inline ImVec2 to_imvec(kyr_core::PointF p) { return {p.x, p.y}; }
inline ImVec2 screen_of(const ViewTransform& view, float x, float y) {
  return to_imvec(view_image_to_screen(view, {x, y}));
}

// The fill of a visible tile whose pixels are still on their way: flat and
// darker than both squares of the checkerboard, so it never reads as transparency.
inline constexpr ImU32 pending_tile_colour = IM_COL32(0x6E, 0x6E, 0x72, 0xFF);

// The canvas's colour over `area` but for `hole`, where the image covers it.
inline constexpr ImU32 surround_colour = IM_COL32(0x1E, 0x1E, 0x20, 0xFF);
void draw_surround(ImDrawList& draw, kyr_core::RectF area, std::optional<kyr_core::RectF> hole);
// Where the checkerboard and the tiles (or their flat fill) cover every
// screen pixel of `content`: the image's screen rectangle within it; none for
// a turned view, whose edges run across pixels.
std::optional<kyr_core::RectF> opaque_image_rect(const ViewTransform& view, const DocumentWindow& window,
                                                 kyr_core::RectF content);
// The shadow under the image, and for a turned view the checkerboard too;
// an axis-aligned one has it under the tiles that let it show (`draw_tiles`).
void draw_backdrop(ImDrawList& draw, const ViewTransform& view, const DocumentWindow& window);
// Brings the visible tiles up to date (made on the pool, uploaded within the
// frame budget, nearest the middle of the view first) and draws them; true
// when every visible tile shows the document as it is.
bool draw_tiles(ImDrawList& draw, const ViewTransform& view, DocumentWindow& window, kyr_core::RectF content);
// Pixel grid (when on and zoomed in enough) and image border.
void draw_grid_and_border(ImDrawList& draw, const ViewTransform& view, const AppState& state,
                          const DocumentWindow& window, kyr_core::RectF content);
// The 18-point rulers along the top and left of the full area.
void draw_rulers(ImDrawList& draw, kyr_core::RectF full, kyr_core::RectF content, const ViewTransform& view,
                 const AppState& state, const DocumentWindow& window);
// Selection outline, tool overlays, text caret and brush outline.
void draw_overlays(ImDrawList& draw, const ViewTransform& view, const AppState& state, DocumentWindow& window,
                   kyr_core::RectF content, bool pointer_on_canvas);
// The pointer glyph of tools that hide the system cursor.
void draw_outlined_cursor_icon(ImDrawList& draw, ImVec2 at);

// Nothing open: icon, lines, buttons and the recent files, whose pictures
// become textures through the maker (none without an OpenGL context).
void start_screen(AppState& state, kyr_core::RectF area, TileTextureMaker* thumbnails);

// Asks for another frame soon.
void request_repaint();

}  // namespace brelva::ui::canvas
