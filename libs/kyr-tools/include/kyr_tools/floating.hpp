#pragma once
// Lifted pixels and whole-layer transforms: what Move Selected Pixels keeps
// between gestures, what Paste hands to it, and the mask transform that the
// Text tool shares. Every redraw starts from the lifted copy, so repeated
// transforms resample the pixels once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "kyr_core/blend.hpp"
#include "kyr_core/mask.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_core/transform.hpp"
#include "kyr_doc/layer.hpp"
#include "kyr_doc/snapshot.hpp"

namespace kyr_doc {
struct Document;
}

namespace kyr_tools {

// A layer's mask as it was when a transform of the whole layer began; every
// redraw of the mask starts from it.
struct MaskTransform {
  struct VectorShapes {
    kyr_doc::VectorSource shapes;
    kyr_doc::Affine transform;
  };
  // A raster mask: a copy of its grey surface.
  std::variant<kyr_core::Surface, VectorShapes> content;
  // Raster: the box of the pixels that are not white; vector: the shapes' box.
  kyr_core::RectI bounds;
  // Where the mask was last drawn.
  kyr_core::RectI drawn;
};

// A text or vector layer moved as a whole through its affine.
struct LayerTransform {
  kyr_core::RectI frame;
  kyr_doc::Affine affine;
  std::optional<MaskTransform> mask;
};

struct FloatingPixels {
  // Absent: lifted pixels. Present: the layer moves as a whole.
  std::optional<LayerTransform> layer_transform;
  // The lifted pixels, alpha scaled by the selection's coverage.
  kyr_core::Surface captured;
  // What stays behind, alpha scaled by the inverse coverage; transparent
  // without a selection. An empty surface cuts no hole (a pasted float).
  kyr_core::Surface remainder;
  std::optional<kyr_core::Mask> selection;
  // The target surface as it was when lifted, kept tile by tile as redraws touch it.
  kyr_doc::Snapshot snapshot;
  std::size_t layer = 0;
  bool on_mask = false;
  kyr_core::RectI source;
  // Where the source rectangle is drawn now.
  kyr_core::Quad quad{};
  // The union of the areas redrawn since the last record.
  kyr_core::RectI preserved;
  // Where the float was last drawn.
  kyr_core::RectI drawn;
};

// The frame of a text or vector layer: its box through its affine, at least 1 × 1.
kyr_core::RectI layer_frame_rect(const kyr_doc::Layer& layer);

// A float of the layer (or of its raster mask): a whole-layer transform for a
// rendered text or vector layer when nothing is selected and no mask is
// edited, else the selected pixels (all of them without a selection). None
// when there is nothing to lift.
std::optional<FloatingPixels> lift_floating(const kyr_doc::Document& document, std::size_t layer, bool on_mask);

// Redraws the float at its quad and returns the area changed. Lifted pixels:
// the layer's area goes back to the pixels at lifting with the hole cut, then
// the float is composited over it, straight alpha; before anything changes,
// `press` (when given) preserves the tiles about to be touched. A layer
// transform: the layer is rendered again through its new affine (only while
// the quad is an affine image of the frame) and a captured mask follows.
kyr_core::RectI redraw_floating(kyr_doc::Document& document, FloatingPixels& floating, bool bilinear,
                                kyr_doc::Snapshot* press = nullptr);

// The selection the float carries, moved with it; none when nothing of it is left on the canvas.
std::optional<kyr_core::Mask> transform_selection_mask(const kyr_doc::Document& document,
                                                       const FloatingPixels& floating);

// The mask mapped from the rectangle onto the quad: translated for a
// whole-pixel move, warped otherwise, empty for a degenerate quad.
kyr_core::Mask map_mask_to_quad(const kyr_core::Mask& mask, kyr_core::RectI rect, const kyr_core::Quad& quad);

// Captures the layer's mask when it is linked to the layer; none otherwise.
std::optional<MaskTransform> begin_mask_transform(const kyr_doc::Layer& layer);

// Redraws the layer's mask as the captured one moved by `change` and returns
// the area changed.
kyr_core::RectI redraw_mask_transform(kyr_doc::Document& document, std::size_t layer,
                                      const kyr_core::Homography& change, MaskTransform& transform, bool bilinear);

namespace detail {
// ⌈2³² / d⌉: (n · reciprocals[d]) >> 32 equals n / d, truncated, for every
// n < 2¹⁶ and d ≤ 255, which covers the composite's quotients; a multiply
// instead of three divisions per pixel.
inline constexpr std::array<std::uint64_t, 256> reciprocals = [] {
  std::array<std::uint64_t, 256> table{};
  for (std::uint64_t d = 1; d < table.size(); ++d) table[d] = ((std::uint64_t{1} << 32) + d - 1) / d;
  return table;
}();
}  // namespace detail

// Straight-alpha source-over of one pixel: k = (255 − s)·d / 255 rounded,
// alpha s + k, each colour (k·target + s·source) / alpha truncated.
inline void composite_over(kyr_core::ColorBgra& target, kyr_core::ColorBgra source) {
  const std::uint32_t s = source.a;
  if (s == 0) return;
  if (s == 255) {
    target = source;
    return;
  }
  const std::uint32_t k = kyr_core::mul255(255 - s, target.a);
  const std::uint32_t out = s + k;
  const auto divide = [reciprocal = detail::reciprocals[out]](std::uint32_t n) {
    return static_cast<std::uint8_t>((n * reciprocal) >> 32);
  };
  target.b = divide(k * target.b + s * source.b);
  target.g = divide(k * target.g + s * source.g);
  target.r = divide(k * target.r + s * source.r);
  target.a = static_cast<std::uint8_t>(out);
}

}  // namespace kyr_tools
