#pragma once
// A maker may lay the canvas's tiles out side by side in pages, one texture
// each holding `tile_page_tiles` × `tile_page_tiles` tiles in the image's own
// layout, so that the image draws from a few textures. A renderer that
// filters reads up to half a texel across a tile's edge, into its neighbour
// in the page. Where that neighbour has no pixels yet (a page is not cleared
// when made, and a reused one holds another picture), the edge would show as
// a line; until the neighbour comes, its texels along the edge are the
// tile's own, which the renderer then reads as it does at a page's outer
// edges.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "app/canvas/canvas_tiles.hpp"

namespace brelva {

inline constexpr std::uint32_t tile_page_tiles = 2;

struct TilePagePlace {
  // The page's corner in its level's texels, its size (`tile_page_extent`)
  // and the part of it, from that corner, the image covers.
  std::uint32_t page_x = 0, page_y = 0, page_width = 0, page_height = 0;
  std::uint32_t covered_width = 0, covered_height = 0;
  // The tile's corner in the page.
  std::uint32_t x = 0, y = 0;
};
// `rect`: the tile's `tile_clamped_rect`; the sizes are those of its level.
TilePagePlace tile_page_place(TileCell cell, kyr_core::RectI rect, std::uint32_t image_width,
                              std::uint32_t image_height);
// The size of the page holding `cell`: whole along each side the image is at
// least a page long, so that a texture let go by any such page fits any other
// (its place past the image's edge is never drawn, and the texels just past
// the edge repeat it, `page_edge_writes`); along a shorter side the image's.
std::pair<std::uint32_t, std::uint32_t> tile_page_extent(TileCell cell, std::uint32_t image_width,
                                                         std::uint32_t image_height);

// The textures the cache holds of the other tiles of the cell's page: a new
// tile goes into the page they are in.
std::vector<const TileTexture*> page_mates(const TileCache& cache, TileCell cell);

struct TexelWrite {
  // In the page.
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const TexelWrite&, const TexelWrite&) = default;
};
// What follows writing `part` (in the tile; `rgba` its premultiplied RGBA)
// of the tile `tile` (in a page of `page_width` × `page_height`): for each
// side and corner of the tile the part reaches, when the page goes on past
// it and the neighbour there (`empty(dx, dy)`, dx and dy each -1, 0 or 1)
// has no pixels, the part's texels along it one texel beyond.
std::vector<TexelWrite> page_edge_writes(kyr_core::RectI tile, std::uint32_t page_width, std::uint32_t page_height,
                                         kyr_core::RectI part, std::span<const std::uint8_t> rgba,
                                         const std::function<bool(int dx, int dy)>& empty);

// Which places of a page hold a tile's pixels, row by row.
struct TilePageSlots {
  std::array<bool, tile_page_tiles * tile_page_tiles> filled{};
  // The places the image reaches into, across and down.
  std::uint32_t columns = tile_page_tiles, rows = tile_page_tiles;
  // For a page whose image covers `covered_width` × `covered_height` of it.
  static TilePageSlots covering(std::uint32_t covered_width, std::uint32_t covered_height);
  // The place of the tile whose corner in the page is (x, y).
  static std::size_t slot(std::uint32_t x, std::uint32_t y);
  // Whether the place `dx`, `dy` places from that tile's holds no tile's
  // pixels. Past the image's edge, the texels beside it repeat the tile they
  // lie beside, as clamping at the edge would read them: a place there
  // stands for the tile it lies beside, the tile's own side counting as empty.
  bool empty_beside(std::uint32_t x, std::uint32_t y, int dx, int dy) const;
};

// Writes `part` (in the tile) of the tile `tile` (in a page of
// `page_width` × `page_height`, its places `slots`) through `write`, then
// its `page_edge_writes`.
using PageWriter = std::function<void(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint8_t> rgba)>;
void write_page_part(const TilePageSlots& slots, kyr_core::RectI tile, std::uint32_t page_width,
                     std::uint32_t page_height, kyr_core::RectI part, std::span<const std::uint8_t> rgba,
                     const PageWriter& write);

}  // namespace brelva
