#pragma once
// Textures for panels drawn in a frame without a window: each has a size and a
// handle to draw with, and no pixels.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "app/canvas/canvas_tiles.hpp"

namespace brelva::ui {

class BlankTexture final : public TileTexture {
 public:
  using TileTexture::TileTexture;
  std::uintptr_t handle() const override { return 7; }
};

struct BlankTextures final : TileTextureMaker {
  std::unique_ptr<TileTexture> create(std::string_view, std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint8_t>) override {
    return std::make_unique<BlankTexture>(width, height);
  }
  void replace(TileTexture&, std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) override {}
  void replace_part(TileTexture&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::span<const std::uint8_t>) override {}
};

}  // namespace brelva::ui
