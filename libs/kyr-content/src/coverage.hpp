#pragma once
// Coverage helpers shared by the shape and text renderers.

#include <cstdint>
#include <span>

#include "kyr_content/content.hpp"
#include "kyr_core/geometry.hpp"
#include "kyr_core/mask.hpp"
#include "kyr_core/raster.hpp"

namespace kyr_content {

// The nearest float, ±infinity beyond the float range (a plain conversion of
// an out-of-range double is undefined), NaN kept.
float narrow(double v);
kyr_core::PointF narrow(Point p);
kyr_core::AffineF32 narrow(const Affine& m);

// The rasteriser's stroke of a style: its width times width_scale, caps at
// both ends, a dash pattern from phase 0 when the style has one.
kyr_core::RasterStroke raster_stroke(const StrokeStyle& style, double width_scale);

// A new width × height coverage mask of the path stroked in its own
// coordinates and mapped through the transform, so that the stroke scales
// with it. Its bounds are preset.
kyr_core::Mask stroke_coverage(std::uint32_t width, std::uint32_t height, const kyr_core::RasterPath& path,
                               const kyr_core::RasterStroke& stroke, bool antialias, const Affine& transform);

}  // namespace kyr_content
