#pragma once
// The canvas's OpenGL side: tile textures, the checkerboard, the blend state
// for premultiplied tiles and the system cursors ImGui does not offer. All
// calls are no-ops without a current OpenGL context (headless frames).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/canvas/canvas_tiles.hpp"

struct ImDrawList;

namespace brelva::ui::canvas {

// Null without an OpenGL context.
TileTextureMaker* gl_tile_textures();

// The OpenGL texture `id` as a tile texture, deleted with it.
std::unique_ptr<TileTexture> owned_gl_texture(std::uint32_t id, std::uint32_t width, std::uint32_t height);

// The mip level below a width × height RGBA picture: each side halved
// (never below 1), each texel the rounded mean of the 2 × 2 above it; a side
// of 1 is repeated, an odd last row or column left out.
std::vector<std::uint8_t> half_mip_level(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                         std::uint32_t height);

// Makes, once, what a picture's first canvas frame would otherwise make in
// the frame it arrives in: the checkerboards (3 to 15 ms on a busy machine),
// and the thread that makes the pages, with its context, which the first
// pages would wait for. For the frames of a file that is opening. Nothing
// without an OpenGL context.
void prepare_canvas_textures();

// 256 × 256 gray-and-white squares of 8 pixels; variant 0 clamps at the
// edges, variant 1 repeats. 0 without an OpenGL context.
std::uintptr_t checkerboard_texture(int variant);

// Tiles hold premultiplied pixels: draws between these two blend them so.
void begin_premultiplied(ImDrawList& draw);
void end_premultiplied(ImDrawList& draw);
// Between those, draws after this replace what is under them: for textures
// whose every texel is opaque, where blending gives the same pixels at a
// higher cost on a renderer that rasterizes on the processor.
void begin_opaque(ImDrawList& draw);

// Grab is the open hand over a canvas that a drag would pan, Grabbing the
// closed hand while such a drag runs.
enum class CanvasCursor : std::uint8_t { Crosshair, Grab, Grabbing, ZoomIn, ZoomOut };
// Called once per canvas frame before any `set_canvas_cursor`: forgets the
// last frame's cursor, so the toolkit's own cursor comes back unless the
// canvas asks again.
void begin_canvas_cursor_frame();
// Shows the cursor over the window for this frame.
void set_canvas_cursor(CanvasCursor cursor);
// The cursor asked for in this frame, if any (also without a window).
std::optional<CanvasCursor> asked_canvas_cursor();

}  // namespace brelva::ui::canvas
