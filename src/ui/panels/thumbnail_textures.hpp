#pragma once
// The textures of the layer and mask thumbnails: linear filtering both ways,
// clamped edges, no mipmaps.

#include <memory>
#include <string_view>

#include "app/canvas/canvas_tiles.hpp"

namespace brelva::ui {

// Null without an OpenGL context (headless frames).
TileTextureMaker* thumbnail_texture_maker();

}  // namespace brelva::ui
