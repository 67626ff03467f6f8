#pragma once
// Turning, scaling and moving one layer about the canvas centre.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "kyr_core/resample.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_doc/layer.hpp"

namespace kyr_doc {

struct RotateZoomParams {
  // Pixels, positive to the right and downward.
  float pan_x = 0;
  float pan_y = 0;
  // Degrees; positive turns clockwise on the y-down canvas.
  float angle = 0;
  // 1 leaves the size.
  float zoom = 1;

  friend constexpr bool operator==(const RotateZoomParams&, const RotateZoomParams&) = default;
};

// T(p) = zoom · R(angle) · (p − o) + o + pan with o the centre of a width ×
// height image, its coefficients computed in single precision.
Affine rotate_zoom_transform(const RotateZoomParams& params, std::uint32_t width, std::uint32_t height);

// The source turned, scaled and moved by the parameters about its centre,
// sampled bilinearly, at the source's size; transparent where nothing maps
// and wholly transparent for a degenerate zoom.
kyr_core::Surface rotate_zoom_surface(const kyr_core::Surface& source, const RotateZoomParams& params);

// Applies the parameters to a layer, and to its mask when linked, and records
// "Rotate / Zoom". Nothing for a missing layer or one whose font is missing.
std::optional<std::size_t> rotate_zoom_layer(Document& document, History& history, std::size_t layer,
                                             const RotateZoomParams& params);

// Scales the whole image to width × height: raster pixels and raster masks
// are resampled by the method, text, vector and vector-mask sources are drawn
// again through their transforms scaled by the same factors. Records "Resize
// Image" with the document as it was and drops the selection; nothing for
// the same size, a zero side, or while a font is missing. True when recorded.
bool resize_image(Document& document, History& history, std::uint32_t width, std::uint32_t height,
                  kyr_core::ResizeMethod method);

}  // namespace kyr_doc
