#pragma once
// Wet painting: every dab reads the pixels under it, mixes them with the paint the brush carries
// and writes the result straight back, so the next dab sees it. Smudge drags the colours it
// picked up; ColorMix deposits a paint colour that takes on the colours it passes over.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kyr_brush/color.hpp"
#include "kyr_brush/stroke.hpp"
#include "kyr_core/function_ref.hpp"
#include "kyr_core/mask.hpp"
#include "kyr_core/surface.hpp"

namespace kyr_brush {

// The paint on the brush: side × side cells (row-major) laid over the dab it was last exchanged
// with, in premultiplied linear light.
struct PickupBuffer {
  std::uint32_t side = 0;
  std::vector<LinearColor> cells;
};

struct WetState {
  // Smudge or ColorMix.
  BrushMode mode;
  // The stroke's paint colour; only ColorMix uses it and the carried paint.
  LinearColor reservoir;
  LinearColor carried;
  // Absent until the first dab whose pixels could be read.
  std::optional<PickupBuffer> pickup;
  // Scratch reused from dab to dab: where each column and row of the dab rectangle samples the
  // pickup buffer.
  struct SampleAxis {
    std::uint32_t i0 = 0;
    std::uint32_t i1 = 0;
    float t = 0;
  };
  std::vector<SampleAxis> columns;
  std::vector<SampleAxis> rows;
  // Which rows of the dab rectangle lie under a cell of the pickup buffer.
  std::vector<std::uint8_t> exchanged;

  // The state at the start of a stroke painting `paint_color` with a Smudge or ColorMix mode.
  WetState(BrushMode mode, kyr_core::ColorBgra paint_color);
};

// Bilinear sample of the buffer at (u, v) in the dab's unit square; side must be at least 1.
LinearColor wet_sample(const PickupBuffer& buffer, float u, float v);

// Moves every cell by `rate` toward the pixel under it (pixels: the linear values of rect,
// row-major); cells over points outside rect keep their value.
void wet_exchange(PickupBuffer& buffer, std::span<const LinearColor> pixels, kyr_core::RectI rect,
                  kyr_core::PointF centre, float size, float rate);

// Paints one dab of the tip wet into `target` (a layer's pixels or its raster mask), changing
// only what the selection (of the target's size; null for none) lets through, like every other
// painting path. before_write(rect) runs before the first pixel of rect changes, so that the
// caller can preserve what was there. Returns the rectangle written; empty when the dab changed
// nothing.
kyr_core::RectI wet_paint_dab(WetState& state, const TipShape& tip, const Dab& dab, bool antialias,
                              kyr_core::Surface& target, const kyr_core::Mask* selection,
                              kyr_core::FunctionRef<void(kyr_core::RectI)> before_write);

}  // namespace kyr_brush
