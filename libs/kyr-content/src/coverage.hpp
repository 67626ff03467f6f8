#pragma once
// Coverage helpers shared by the shape and text renderers.

#include <cstdint>
#include <span>

#include "kyr_content/content.hpp"
#include "kyr_core/geometry.hpp"
#include "kyr_core/mask.hpp"
#include "kyr_core/raster.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_core/surface.hpp"

namespace kyr_content {

// The nearest float, ±infinity beyond the float range (a plain conversion of
// an out-of-range double is undefined), NaN kept.
float narrow(double v);
kyr_core::PointF narrow(Point p);
kyr_core::AffineF32 narrow(const Affine& m);

// The rasteriser's stroke of a style: its width times width_scale, caps at
// both ends, a dash pattern from phase 0 when the style has one.
kyr_core::RasterStroke raster_stroke(const StrokeStyle& style, double width_scale);

// Draws the path's fill into an all-zero mask of the target's size, whose
// points are target pixels, and presets its bounds. Returns the window
// outside which no byte was touched.
kyr_core::RectI draw_fill(kyr_core::Mask& into, const kyr_core::RasterPath& path, kyr_core::FillRule rule,
                          bool antialias);
// The same for the path stroked in its own coordinates and mapped through
// the transform, so that the stroke scales with it.
kyr_core::RectI draw_stroke(kyr_core::Mask& into, const kyr_core::RasterPath& path,
                            const kyr_core::RasterStroke& stroke, bool antialias, const Affine& transform);
// Zeroes a window that draw_fill or draw_stroke returned, for the next use.
void clear_window(kyr_core::Mask& mask, kyr_core::RectI window);

// A new width × height coverage mask of the stroke, as draw_stroke makes it.
kyr_core::Mask stroke_coverage(std::uint32_t width, std::uint32_t height, const kyr_core::RasterPath& path,
                               const kyr_core::RasterStroke& stroke, bool antialias, const Affine& transform);

// Composites colour into the surface through coverage of the surface's width
// whose first row lies on the surface's row `top`.
void paint_coverage_rows(kyr_core::Surface& surface, const kyr_core::Mask& coverage, kyr_core::ColorBgra color,
                         std::uint32_t top);

}  // namespace kyr_content
