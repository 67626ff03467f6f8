// Made pixels into the tiles' textures.
#include <fmt/format.h>

#include "app/canvas/canvas_tile_parts.hpp"

namespace brelva {

using kyr_core::RectI;

// By default each tile gets a texture of its own, of which only the size of `rect` matters; the
// cache and image sizes are there for makers that share textures.
std::unique_ptr<TileTexture> TileTextureMaker::create_tile(const TileCache& /*cache*/, TileCell cell, RectI rect,
                                                           std::uint32_t /*image_width*/,
                                                           std::uint32_t /*image_height*/,
                                                           std::span<const std::uint8_t> rgba) {
  return create(fmt::format("tile-{}-{}", cell.column, cell.row), rect.width, rect.height, rgba);
}

void TileTextureMaker::replace_tile(TileTexture& texture, std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba) {
  replace(texture, width, height, rgba);
}

// Creates the texture, replaces its whole picture or writes a part of it, depending on whether the
// tile has one and whether the upload fills its clamped rectangle.
void apply_tile_upload(TileCache& cache, const TileUpload& upload, TileTextureMaker& maker, std::uint32_t image_width,
                       std::uint32_t image_height) {
  if (upload.rect.is_empty()) return;
  const RectI clamped = tile_clamped_rect(upload.cell, image_width, image_height);
  // Must follow the call above, which takes full image sizes and shifts them itself: at level 1 a
  // width of 1000 would otherwise become 250, not 500.
  image_width >>= upload.cell.level;
  image_height >>= upload.cell.level;
  const auto found = cache.textures.find(upload.cell);
  if (found == cache.textures.end()) {
    const auto made = cache.textures.emplace(
        upload.cell, maker.create_tile(cache, upload.cell, upload.rect, image_width, image_height, upload.rgba));
    // Opaque pixels that fill only part of the tile do not make the tile opaque.
    made.first->second->opaque = upload.opaque && upload.rect == clamped;
  } else if (upload.rect == clamped) {
    maker.replace_tile(*found->second, upload.rect.width, upload.rect.height, upload.rgba);
    // The recorded size must follow the picture, because `plan_tile_jobs` compares it with the
    // clamped rectangle to tell whether a partial update fits.
    found->second->width = upload.rect.width;
    found->second->height = upload.rect.height;
    found->second->opaque = upload.opaque;
  } else {
    // The maker wants the offset within the tile: x 300 in column 1, which starts at 256, becomes
    // 44.
    maker.replace_part(*found->second, static_cast<std::uint32_t>(upload.rect.x - clamped.x),
                       static_cast<std::uint32_t>(upload.rect.y - clamped.y), upload.rect.width, upload.rect.height,
                       upload.rgba);
    // A transparent part makes it not opaque; an opaque one cannot tell for the rest.
    found->second->opaque = found->second->opaque && upload.opaque;
  }
}

void apply_tile_uploads(TileCache& cache, std::span<const TileUpload> uploads, TileTextureMaker& maker,
                        std::uint32_t image_width, std::uint32_t image_height) {
  for (const TileUpload& upload : uploads) apply_tile_upload(cache, upload, maker, image_width, image_height);
}
}  // namespace brelva
