#pragma once
// The textures of the layer and mask thumbnails: linear filtering both ways,
// clamped edges, no mipmaps.

#include <memory>
#include <string_view>

#include "app/canvas_tiles.hpp"
#include "kyr_core/surface.hpp"

namespace brelva::ui {

// Null without an OpenGL context (headless frames).
TileTextureMaker* thumbnail_texture_maker();

// The whole surface, unscaled, as a texture with nearest filtering and
// clamped edges (colour premultiplied as the interface draws it); null
// without an OpenGL context.
std::unique_ptr<TileTexture> load_rgba_texture(std::string_view name, const kyr_core::Surface& surface);

}  // namespace brelva::ui
