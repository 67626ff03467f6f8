/*
 * Works out where a tile lies in a shared page texture and which texels to write there when part
 * of it changes. Placement starts by rounding the tile's cell down to its page's corner, from
 * which the page's size, the image's share of it and the tile's offset follow. An update goes
 * through `write_page_part`, which writes the part itself, then the borders `page_edge_writes`
 * builds, asking `TilePageSlots` which neighbours are still without pixels. Nothing here marks a
 * place as filled: the slots are only read.
 */
#include "app/canvas/canvas_tile_pages.hpp"

#include <algorithm>
#include <tuple>

namespace brelva {

namespace {

constexpr std::uint32_t page_size = tile_page_tiles * canvas_tile_size;

// The image position of the page's top left corner.
std::pair<std::uint32_t, std::uint32_t> page_origin(TileCell cell) {
  // The division comes first and drops the remainder, so cells 4 and 5 both give 2 * page_size.
  return {cell.column / tile_page_tiles * page_size, cell.row / tile_page_tiles * page_size};
}

}  // namespace

TilePagePlace tile_page_place(TileCell cell, kyr_core::RectI rect, std::uint32_t image_width,
                              std::uint32_t image_height) {
  TilePagePlace place;
  std::tie(place.page_x, place.page_y) = page_origin(cell);
  std::tie(place.page_width, place.page_height) = tile_page_extent(cell, image_width, image_height);
  // Unsigned, so the cell has to lie inside the image: a page corner past its edge would wrap to a
  // huge width.
  place.covered_width = std::min(page_size, image_width - place.page_x);
  place.covered_height = std::min(page_size, image_height - place.page_y);
  place.x = static_cast<std::uint32_t>(rect.x) - place.page_x;
  place.y = static_cast<std::uint32_t>(rect.y) - place.page_y;
  return place;
}

std::pair<std::uint32_t, std::uint32_t> tile_page_extent(TileCell cell, std::uint32_t image_width,
                                                         std::uint32_t image_height) {
  const auto [page_x, page_y] = page_origin(cell);
  // An image shorter than a page has just the page at 0, so `image - at` is then the image's whole
  // length.
  const auto side = [](std::uint32_t image, std::uint32_t at) { return image >= page_size ? page_size : image - at; };
  return {side(image_width, page_x), side(image_height, page_y)};
}

// Looks up each cell of the page at the same level, leaving out the cell itself, whose old texture
// may still be cached. The pointers are borrowed from the cache.
std::vector<const TileTexture*> page_mates(const TileCache& cache, TileCell cell) {
  std::vector<const TileTexture*> mates;
  const std::uint32_t c0 = cell.column / tile_page_tiles * tile_page_tiles;
  const std::uint32_t r0 = cell.row / tile_page_tiles * tile_page_tiles;
  for (std::uint32_t c = c0; c < c0 + tile_page_tiles; ++c)
    for (std::uint32_t r = r0; r < r0 + tile_page_tiles; ++r)
      if (const auto found = cache.textures.find({c, r, cell.level});
          found != cache.textures.end() && (c != cell.column || r != cell.row))
        mates.push_back(found->second.get());
  return mates;
}

std::vector<TexelWrite> page_edge_writes(kyr_core::RectI tile, std::uint32_t page_width, std::uint32_t page_height,
                                         kyr_core::RectI part, std::span<const std::uint8_t> rgba,
                                         const std::function<bool(int dx, int dy)>& empty) {
  std::vector<TexelWrite> writes;
  if (part.is_empty()) return writes;
  // Along one axis: whether the part reaches the side d (-1, 0 for along it,
  // 1) with the page going on past it, where the write lies in the page and
  // how long it is, and which of the part's texels it repeats.
  struct Span {
    bool reaches;
    std::uint32_t at, length, from;
  };
  const auto span = [](int d, std::int32_t tile_at, std::uint32_t tile_length, std::uint32_t page_length,
                       std::int32_t part_at, std::uint32_t part_length) {
    const auto start = static_cast<std::uint32_t>(tile_at), offset = static_cast<std::uint32_t>(part_at);
    // At start 0, `start - 1` wraps, but `reaches` is false then and the span goes unused.
    if (d < 0) return Span{offset == 0 && start > 0, start - 1, 1, 0};
    if (d > 0)
      return Span{offset + part_length == tile_length && start + tile_length < page_length, start + tile_length, 1,
                  part_length - 1};
    return Span{true, start + offset, part_length, 0};
  };
  // A whole tile at the corner of a larger page, with no filled neighbours, gives three writes:
  // right, below and the corner between them.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      if (dx == 0 && dy == 0) continue;
      const Span across = span(dx, tile.x, tile.width, page_width, part.x, part.width);
      const Span down = span(dy, tile.y, tile.height, page_height, part.y, part.height);
      // `empty` is asked last, so just for places that lie within the page.
      if (!across.reaches || !down.reaches || !empty(dx, dy)) continue;
      TexelWrite& write = writes.emplace_back(TexelWrite{across.at, down.at, across.length, down.length, {}});
      write.rgba.resize(std::size_t{across.length} * down.length * 4);
      for (std::uint32_t row = 0; row < down.length; ++row)
        for (std::uint32_t column = 0; column < across.length; ++column) {
          // Along the side the part's texels are taken one for one; across it the single edge
          // column or row is repeated.
          const std::uint32_t x = dx == 0 ? column : across.from, y = dy == 0 ? row : down.from;
          std::copy_n(rgba.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * part.width + x) * 4), 4,
                      write.rgba.begin() + static_cast<std::ptrdiff_t>((std::size_t{row} * across.length + column) * 4));
        }
    }
  return writes;
}

std::size_t TilePageSlots::slot(std::uint32_t x, std::uint32_t y) {
  return std::size_t{y / canvas_tile_size} * tile_page_tiles + x / canvas_tile_size;
}

TilePageSlots TilePageSlots::covering(std::uint32_t covered_width, std::uint32_t covered_height) {
  TilePageSlots slots;
  // Rounded up, so a tile the image covers by one texel still counts as a place.
  slots.columns = (covered_width + canvas_tile_size - 1) / canvas_tile_size;
  slots.rows = (covered_height + canvas_tile_size - 1) / canvas_tile_size;
  return slots;
}

bool TilePageSlots::empty_beside(std::uint32_t x, std::uint32_t y, int dx, int dy) const {
  // Signed, so that a step left of or above the page shows as -1.
  const std::int64_t own_column = x / canvas_tile_size, own_row = y / canvas_tile_size;
  std::int64_t column = own_column + dx, row = own_row + dy;
  if (column < 0 || row < 0) return false;
  // With one column and two rows, the place right of and below tile (0, 0) becomes the one below
  // it, so the corner texel is borrowed just while that tile is unfilled.
  if (column >= columns) column = own_column;
  if (row >= rows) row = own_row;
  if (column == own_column && row == own_row) return true;
  return !filled[static_cast<std::size_t>(row * tile_page_tiles + column)];
}

void write_page_part(const TilePageSlots& slots, kyr_core::RectI tile, std::uint32_t page_width,
                     std::uint32_t page_height, kyr_core::RectI part, std::span<const std::uint8_t> rgba,
                     const PageWriter& write) {
  const auto x = static_cast<std::uint32_t>(tile.x), y = static_cast<std::uint32_t>(tile.y);
  // An empty part still reaches `write` once, with no edges after it.
  write(x + static_cast<std::uint32_t>(part.x), y + static_cast<std::uint32_t>(part.y), part.width, part.height, rgba);
  // The edge pixels live until this loop ends, so `write` has to be done with them when it
  // returns.
  for (const TexelWrite& edge : page_edge_writes(tile, page_width, page_height, part, rgba, [&](int dx, int dy) {
         return slots.empty_beside(x, y, dx, dy);
       }))
    write(edge.x, edge.y, edge.width, edge.height, edge.rgba);
}

}  // namespace brelva
