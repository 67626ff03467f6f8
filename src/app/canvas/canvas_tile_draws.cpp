// What covers each visible tile on screen, and the checkerboard under it.
#include <algorithm>
#include <cmath>
#include <span>

#include "app/canvas/canvas_tile_parts.hpp"
#include "app/canvas/canvas_tiles.hpp"
#include "app/documents/image_geometry.hpp"

namespace brelva {

using kyr_core::RectI;

kyr_core::RectF tile_screen_rect(const ViewTransform& view, RectI rect) {
  return image_part_screen_rect(view, kyr_core::RectF{static_cast<float>(rect.x), static_cast<float>(rect.y),
                                                static_cast<float>(rect.right()), static_cast<float>(rect.bottom())});
}

kyr_core::RectF image_part_screen_rect(const ViewTransform& view, kyr_core::RectF rect) {
  // The same arithmetic for every tile, so neighbours share their edges exactly.
  const auto at = [&](float v, float origin) { return origin + v * view.zoom; };
  return {at(rect.left, view.origin.x), at(rect.top, view.origin.y), at(rect.right, view.origin.x),
          at(rect.bottom, view.origin.y)};
}

namespace {

// The part `part` (image pixels) of the texture of a tile drawn over `tile`,
// in texture coordinates.
TileTexture::Region region_part(const TileTexture& texture, RectI tile, kyr_core::RectF part) {
  const TileTexture::Region whole = texture.region();
  // Exactly the texture's own corners, as the tile drawn whole has them: the
  // old picture laid where it was on screen then draws as the frame before.
  if (part.left == static_cast<float>(tile.x) && part.top == static_cast<float>(tile.y) &&
      part.right == static_cast<float>(tile.right()) && part.bottom == static_cast<float>(tile.bottom()))
    return whole;
  const auto along = [](float from, float to, float v, std::int32_t origin, std::uint32_t size) {
    return from + (to - from) * (v - static_cast<float>(origin)) / static_cast<float>(size);
  };
  return {along(whole.u0, whole.u1, part.left, tile.x, tile.width), along(whole.v0, whole.v1, part.top, tile.y, tile.height),
          along(whole.u0, whole.u1, part.right, tile.x, tile.width),
          along(whole.v0, whole.v1, part.bottom, tile.y, tile.height)};
}

kyr_core::RectF rect_f(RectI r) {
  return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.right()),
          static_cast<float>(r.bottom())};
}

kyr_core::RectF mapped_rect(const kyr_doc::Affine& map, kyr_core::RectF r) {
  const kyr_content::Point p = map.map({r.left, r.top}), q = map.map({r.right, r.bottom});
  return {static_cast<float>(std::min(p.x, q.x)), static_cast<float>(std::min(p.y, q.y)),
          static_cast<float>(std::max(p.x, q.x)), static_cast<float>(std::max(p.y, q.y))};
}

// The old picture's textures over `image` (pixels of the new image), placed
// as the old image's points moved.
void old_picture_draws(const TileCache::OldPicture& old, RectI image, std::vector<TileDraw>& draws) {
  if (old.textures.empty() || old.width == 0 || old.height == 0) return;
  const std::optional<kyr_doc::Affine> back = inverted(old.placed);
  if (!back || !keeps_axes(old.placed)) return;
  const kyr_core::RectF seen = mapped_rect(*back, rect_f(image));
  const std::optional<TileRange> range = visible_tile_range(seen, old.width, old.height, old.level);
  if (!range) return;
  const kyr_doc::Affine& m = old.placed;
  const bool swapped = m.a == 0;
  for (const TileCell& cell : tile_grid_cells(*range, old.width, old.height, old.level)) {
    const auto found = old.textures.find(cell);
    if (found == old.textures.end()) continue;
    const RectI tile = tile_image_rect(cell, old.width, old.height);
    const kyr_core::RectF t = rect_f(tile);
    const kyr_core::RectF part{std::max(t.left, seen.left), std::max(t.top, seen.top), std::min(t.right, seen.right),
                               std::min(t.bottom, seen.bottom)};
    if (!(part.left < part.right && part.top < part.bottom)) continue;
    draws.push_back({mapped_rect(m, part), found->second.get(), region_part(*found->second, tile, part), swapped,
                     swapped ? m.b < 0 : m.a < 0, swapped ? m.c < 0 : m.d < 0});
  }
}

// Whether parts of a tile that never overlap cover its image rectangle
// whole: their areas add up to its own, but for `edge` pixels along its edges.
bool parts_cover(std::span<const TileDraw> parts, RectI image, double edge) {
  double covered = 0;
  for (const TileDraw& part : parts) covered += double{part.image.width()} * part.image.height();
  const double width = image.width, height = image.height;
  return covered + edge * (width + height) >= width * height;
}

// What covers one visible tile, appended to `draws`.
void cell_draws(const TileCache& cache, TileCell cell, std::uint32_t image_width, std::uint32_t image_height,
                std::uint32_t top, std::vector<TileDraw>& draws) {
  const RectI image = tile_image_rect(cell, image_width, image_height);
  if (const auto found = cache.textures.find(cell); found != cache.textures.end()) {
    draws.push_back({rect_f(image), found->second.get(), found->second->region()});
    draws.back().backdrop = !found->second->opaque;
    return;
  }
  for (std::uint32_t level = cell.level + 1; level <= top; ++level) {
    const std::uint32_t shift = level - cell.level;
    const TileCell coarse{cell.column >> shift, cell.row >> shift, level};
    const auto found = cache.textures.find(coarse);
    if (found == cache.textures.end()) continue;
    // The coarse tile covers the fine one whole, edge tiles included: both
    // reach to the image's edge.
    const RectI coarse_image = tile_image_rect(coarse, image_width, image_height);
    draws.push_back({rect_f(image), found->second.get(), region_part(*found->second, coarse_image, rect_f(image))});
    draws.back().backdrop = !found->second->opaque;
    return;
  }
  // The flat fill under the old picture too: its tiles need not cover the
  // whole of this one. Where its opaque tiles do, the fill would only cost a
  // renderer that rasterizes on the processor another pass over the tile in
  // the frame that first shows a whole-image step, and would make that frame
  // differ from the one before even where the picture stays in place.
  const std::size_t fill = draws.size();
  draws.push_back({rect_f(image), nullptr, {}});
  old_picture_draws(cache.old_picture, image, draws);
  const std::span<const TileDraw> parts = std::span(draws).subspan(fill + 1);
  // The parts share their edges exactly; a hundredth of a pixel along the
  // tile's edges is the rounding of the image's own edges, mapped.
  if (std::ranges::all_of(parts, [](const TileDraw& part) { return part.texture->opaque; }) &&
      parts_cover(parts, image, 0.01))
    draws.erase(draws.begin() + static_cast<std::ptrdiff_t>(fill));
}

}  // namespace

std::vector<TileDraw> tile_draws(const TileCache& cache, std::span<const TileCell> visible, std::uint32_t image_width,
                                 std::uint32_t image_height) {
  std::vector<TileDraw> draws;
  draws.reserve(visible.size());
  const std::uint32_t top = tile_top_level(image_width, image_height);
  for (const TileCell& cell : visible) cell_draws(cache, cell, image_width, image_height, top, draws);
  return draws;
}

bool tile_pictured(const TileCache& cache, TileCell cell, std::uint32_t image_width, std::uint32_t image_height) {
  std::vector<TileDraw> draws;
  cell_draws(cache, cell, image_width, image_height, tile_top_level(image_width, image_height), draws);
  // Its own texture, a coarser one's, or the old picture covering it whole without the fill.
  if (draws.front().texture) return true;
  // After the fill, the old picture's parts over the tile. Half a pixel along
  // its edges is the rounding of their corners.
  return parts_cover(std::span(draws).subspan(1), tile_image_rect(cell, image_width, image_height), 0.5);
}

std::size_t unpictured_tiles(const TileCache& cache, std::span<const TileCell> visible, std::uint32_t image_width,
                             std::uint32_t image_height) {
  return static_cast<std::size_t>(std::ranges::count_if(
      visible, [&](TileCell cell) { return !tile_pictured(cache, cell, image_width, image_height); }));
}

std::array<std::array<float, 2>, 4> tile_draw_corner_uvs(const TileDraw& draw) {
  const TileTexture::Region& r = draw.uv;
  std::array<std::array<float, 2>, 4> corners{};
  constexpr std::array<std::array<int, 2>, 4> at{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  for (std::size_t i = 0; i < 4; ++i) {
    int su = draw.uv_swapped ? at[i][1] : at[i][0], sv = draw.uv_swapped ? at[i][0] : at[i][1];
    if (draw.u_reversed) su = 1 - su;
    if (draw.v_reversed) sv = 1 - sv;
    corners[i] = {su ? r.u1 : r.u0, sv ? r.v1 : r.v0};
  }
  return corners;
}

std::vector<CheckerQuad> checker_quads(kyr_core::RectF image, kyr_core::RectF visible, float cell) {
  const kyr_core::RectF shown{std::max(image.left, visible.left), std::max(image.top, visible.top),
                              std::min(image.right, visible.right), std::min(image.bottom, visible.bottom)};
  std::vector<CheckerQuad> quads;
  if (!(shown.left < shown.right && shown.top < shown.bottom) || !(cell > 0)) return quads;
  // One cell early, in case the division rounds up onto a cell boundary.
  const auto first = [&](float from) { return std::max(static_cast<int>(std::floor(from / cell)) - 1, 0); };
  const int c0 = first(shown.left - image.left), r0 = first(shown.top - image.top);
  for (int r = r0;; ++r) {
    const float top = image.top + cell * static_cast<float>(r);
    if (top >= shown.bottom) break;
    for (int c = c0;; ++c) {
      const float left = image.left + cell * static_cast<float>(c);
      if (left >= shown.right) break;
      const kyr_core::RectF screen{std::max(left, shown.left), std::max(top, shown.top),
                                   std::min(left + cell, shown.right), std::min(top + cell, shown.bottom)};
      if (!(screen.left < screen.right && screen.top < screen.bottom)) continue;
      quads.push_back({screen,
                       {(screen.left - left) / cell, (screen.top - top) / cell, (screen.right - left) / cell,
                        (screen.bottom - top) / cell}});
    }
  }
  return quads;
}

const kyr_core::Surface* shown_mask_surface(const DocumentWindow& window) {
  if (!window.showing_mask) return nullptr;
  const kyr_doc::Layer* layer = window.active();
  return layer && layer->mask ? &layer->mask->surface() : nullptr;
}

}  // namespace brelva
