#pragma once
// The part of the window a frame changes, so that a renderer that rasterizes
// on the processor draws and presents that part alone: a dab changes a few
// tiles, and redrawing and copying the whole window for it cost painting
// frames of 40 ms and more. A frame changes where its draw lists differ from
// the last frame's and where a texture it draws took new pixels in place.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct ImDrawData;
struct ImDrawList;

namespace brelva::platform {

// A part of the window in the draw data's coordinates; right and bottom are past it.
struct DamageRect {
  float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
  bool empty() const { return right <= left || bottom <= top; }
};

// The parts of the window a frame changes: a few rectangles, kept apart
// where they lie apart (a dab on the canvas and a layer's thumbnail in its
// panel), joined where joining adds little.
class Damage {
 public:
  // At most this many parts: past them the two that join at least cost join.
  static constexpr std::size_t most_parts = 8;
  void add(const DamageRect& part);
  // Each part grown to whole pixels and cut to `window`; parts left empty go.
  void to_pixels(const DamageRect& window);
  bool empty() const { return parts_.empty(); }
  const std::vector<DamageRect>& parts() const { return parts_; }

 private:
  std::vector<DamageRect> parts_;
};

// A part of the framebuffer in whole pixels, rows from the bottom as OpenGL counts them.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The damage's parts in the framebuffer of `data` (of `framebuffer_height`
// rows), grown to whole pixels: what the frame clears, draws and presents.
std::vector<PixelRect> framebuffer_parts(const Damage& damage, const ImDrawData& data, int framebuffer_height);

// Texels x ≤ column < x + width, y ≤ row < y + height of a texture of
// texture_width × texture_height at its first level took new pixels.
struct TextureWrite {
  std::uintptr_t texture = 0;
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::uint32_t texture_width = 0, texture_height = 0;
};

// Told by whatever writes pixels into a texture the frames draw, on any
// thread. Writes nobody takes are bounded: past a few thousand they stand for
// the whole window.
void texture_written(const TextureWrite& write);

// The writes since the last call, or none when they stand for the whole window.
std::optional<std::vector<TextureWrite>> take_texture_writes();

// The same commands, clip rectangles, textures, vertices and indices.
bool same_draw_list(const ImDrawList& a, const ImDrawList& b);

// What changes on screen from the frame `shown` to the frame `now`, given the
// textures written in between (for the part a written texture draws, each
// triangle maps its texture coordinates to the window), in whole pixels
// within the window; empty when nothing does, none when the whole window must
// be drawn again (a different size or set of lists, a changed draw callback,
// writes past counting).
std::optional<Damage> frame_damage(const ImDrawData& shown, const ImDrawData& now,
                                       const std::optional<std::vector<TextureWrite>>& writes);

}  // namespace brelva::platform
