#pragma once
// Drawing text and vector content into pixels.

#include <cstdint>
#include <optional>
#include <span>

#include "kyr_content/content.hpp"
#include "kyr_core/color.hpp"
#include "kyr_core/mask.hpp"
#include "kyr_core/raster.hpp"
#include "kyr_core/surface.hpp"

namespace kyr_content {

// The shapes through the transform on a new width × height surface,
// transparent where nothing was painted.
kyr_core::Surface render_shapes(std::span<const Shape> shapes, const Affine& transform, std::uint32_t width,
                                std::uint32_t height);

// An opaque gray surface whose level is the shapes' coverage; all white for
// an empty list.
kyr_core::Surface render_vector_mask(std::span<const Shape> shapes, const Affine& transform, std::uint32_t width,
                                     std::uint32_t height);

// The path elements through the transform; none when they yield no drawable geometry.
std::optional<kyr_core::RasterPath> to_raster_path(std::span<const PathElement> path, const Affine& transform);

// Composites colour into the surface through the path's coverage.
void paint_path(kyr_core::Surface& surface, const kyr_core::RasterPath& path, kyr_core::FillRule rule, bool antialias,
                kyr_core::ColorBgra color);

// Composites colour into the surface through a coverage mask of its size,
// visiting only the mask's bounds.
void paint_coverage(kyr_core::Surface& surface, const kyr_core::Mask& coverage, kyr_core::ColorBgra color);

// The laid-out text through the transform on a new width × height surface.
kyr_core::Surface rasterize_text(const TextSource& source, const Affine& transform, std::uint32_t width,
                                 std::uint32_t height);

struct TextLayout;

// A surface that shows the layout `before` of a text through the transform,
// redrawn to show `after`, a layout of the same style whose text differs:
// only the rows that lines which changed reach are drawn again, with the
// bytes rasterize_text gives there. Returns those rows as a rectangle (empty
// when both draw the same); none, with the surface untouched, when the change
// cannot be drawn in part.
std::optional<kyr_core::RectI> redraw_text_change(kyr_core::Surface& surface, const TextSource& source,
                                                  const TextLayout& before, const TextLayout& after,
                                                  const Affine& transform);

}  // namespace kyr_content
