/*
 * Turns vector shapes into straight-alpha BGRA pixels in two stages: a path is rasterised into an
 * 8-bit coverage mask, then one colour is composited over the surface through that mask.
 * render_shapes runs both stages for the fill and then the stroke of each shape in list order,
 * sharing one mask that has to be zeroed again before the next draw. render_vector_mask reuses it
 * with white shapes and turns the resulting alpha into opaque grey. Geometry stays in double until
 * narrow() converts it for the rasteriser, and the mask's bounds limit how much of the surface is
 * composited.
 */
#include "kyr_content/render.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "coverage.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_content {

using kyr_core::AffineF32;
using kyr_core::Mask;
using kyr_core::PointF;
using kyr_core::RasterPath;
using kyr_core::RasterPathBuilder;
using kyr_core::RasterStroke;
using kyr_core::RectI;
using kyr_core::Surface;

// The range is tested first because casting a double that float cannot represent is undefined
// behaviour: 1e39 becomes +infinity here instead of reaching the cast. Both comparisons are false
// for NaN, so it falls through.
float narrow(double v) {
  constexpr double max = std::numeric_limits<float>::max();
  if (v > max) return std::numeric_limits<float>::infinity();
  if (v < -max) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);  // NaN stays NaN
}

PointF narrow(Point p) { return {narrow(p.x), narrow(p.y)}; }

AffineF32 narrow(const Affine& m) {
  return {narrow(m.a), narrow(m.b), narrow(m.c), narrow(m.d), narrow(m.e), narrow(m.f)};
}

// width_scale multiplies only the width; dash lengths and the miter limit, which is a ratio, pass
// through as given. render_shapes uses a scale of 1 because its transform already enlarges the
// stroke.
RasterStroke raster_stroke(const StrokeStyle& style, double width_scale) {
  RasterStroke stroke;
  stroke.width = narrow(style.width * width_scale);
  stroke.miter_limit = narrow(style.miter_limit);
  stroke.cap = style.cap;
  stroke.join = style.join;
  // An empty dash list leaves stroke.dash unset instead of setting a pattern with no intervals.
  if (!style.dash.empty()) {
    kyr_core::StrokeDash dash;
    dash.intervals.reserve(style.dash.size());
    for (double length : style.dash) dash.intervals.push_back(narrow(length));
    stroke.dash = std::move(dash);
  }
  return stroke;
}

// Expects a path already in mask pixels, since it rasterises with the identity transform. The
// returned window is the area the rasteriser reports, which the caller hands to clear_window; the
// mask's own bounds are computed separately within it.
RectI draw_fill(Mask& into, const RasterPath& path, kyr_core::FillRule rule, bool antialias) {
  const std::uint32_t w = into.width(), h = into.height();
  const kyr_core::RectF b = path.bounds();
  // Writing the tests as !(x > 0) also catches NaN extents. Both extents have to fail: a path 10
  // wide and 0 high still reaches the rasteriser. Returning here leaves the mask as it was.
  if (w == 0 || h == 0 || (!(b.width() > 0) && !(b.height() > 0))) return {};
  const RectI window = kyr_core::fill_path(into.data_mut(), w, h, path, rule, antialias, AffineF32::identity());
  into.set_bounds(kyr_core::tight_bounds(into.data(), w, h, window));
  return window;
}

// Takes the path in source space and applies the transform to the finished stroke, so passing a
// path that is already transformed would map it twice.
RectI draw_stroke(Mask& into, const RasterPath& path, const RasterStroke& stroke, bool antialias,
                  const Affine& transform) {
  const std::uint32_t w = into.width(), h = into.height();
  // A path whose points all coincide has no direction to stroke along: no dot.
  const kyr_core::RectF b = path.bounds();
  if (w == 0 || h == 0 || (!(b.width() > 0) && !(b.height() > 0))) return {};
  const RectI window = kyr_core::stroke_path(into.data_mut(), w, h, path, stroke, antialias, narrow(transform));
  into.set_bounds(kyr_core::tight_bounds(into.data(), w, h, window));
  return window;
}

// Undoes one draw so that a shared mask can be reused. The window has to be the one that draw
// returned: anything smaller would leave old coverage behind to be painted in the next colour.
// Emptying the bounds makes paint_coverage return early until something is drawn again.
void clear_window(Mask& mask, RectI window) {
  if (window.is_empty()) return;
  const auto x0 = static_cast<std::ptrdiff_t>(window.x);
  const auto y0 = static_cast<std::uint32_t>(window.y);
  for (std::uint32_t y = y0; y < y0 + window.height; ++y)
    std::fill_n(mask.row_mut(y).begin() + x0, window.width, std::uint8_t{0});
  mask.set_bounds({});
}

// The one-off form of draw_stroke: the mask belongs to this call alone and is never reused, so the
// window needed for clearing is dropped.
Mask stroke_coverage(std::uint32_t width, std::uint32_t height, const RasterPath& path, const RasterStroke& stroke,
                     bool antialias, const Affine& transform) {
  Mask coverage(width, height);
  draw_stroke(coverage, path, stroke, antialias, transform);
  return coverage;
}

std::optional<RasterPath> to_raster_path(std::span<const PathElement> path, const Affine& transform) {
  RasterPathBuilder builder;
  // Points are mapped in double and narrowed only afterwards, so the transform itself adds no
  // float rounding.
  const auto at = [&](const PathElement& e, int i) { return narrow(transform.map(e.points[i])); };
  for (const PathElement& e : path) {
    switch (e.kind) {
      case PathElement::Kind::MoveTo:
        builder.move_to(at(e, 0));
        break;
      case PathElement::Kind::LineTo:
        builder.line_to(at(e, 0));
        break;
      case PathElement::Kind::QuadTo:
        builder.quad_to(at(e, 0), at(e, 1));
        break;
      case PathElement::Kind::CurveTo:
        builder.cubic_to(at(e, 0), at(e, 1), at(e, 2));
        break;
      case PathElement::Kind::ClosePath:
        builder.close();
        break;
    }
  }
  // finish() consumes the builder and may yield no path; render_shapes then skips that fill or
  // stroke.
  return std::move(builder).finish();
}

namespace {

// Rows per job of the compositing loops: about 64 Ki pixels, so that small
// shapes stay on the calling thread.
std::uint32_t chunk_rows(std::uint32_t width) { return std::max<std::uint32_t>(1, (1u << 16) / std::max(width, 1u)); }

// The colour's alpha scaled by coverage m, A·m/255 rounded, for every m.
std::array<std::uint8_t, 256> source_alphas(std::uint32_t alpha) {
  std::array<std::uint8_t, 256> s{};
  for (std::uint32_t m = 0; m < 256; ++m) {
    const std::uint32_t x = alpha * m;
    // Divides by 255 with shifts. For alpha 255 and m 128, x is 32640, (x + 128) >> 8 is 128, and
    // (32640 + 128 + 128) >> 8 gives 128. Full coverage returns the alpha itself.
    s[m] = static_cast<std::uint8_t>(m == 255 ? alpha : (x + ((x + 128) >> 8) + 128) >> 8);
  }
  return s;
}

// ⌈2^24 / o⌉: for every n ≤ 255·o, (n · r[o]) >> 24 is n / o truncated
// (checked exhaustively), which spares three divisions per pixel.
constexpr std::array<std::uint32_t, 256> reciprocals = [] {
  std::array<std::uint32_t, 256> r{};
  // Entry 0 stays 0 and is not used, because over() returns first when the resulting alpha is 0.
  // For o = 3 the entry is 5592406, and 9 · 5592406 >> 24 is 3.
  for (std::uint32_t o = 1; o < 256; ++o) r[o] = ((1u << 24) + o - 1) / o;
  return r;
}();

// Straight-alpha source-over of the colour at source alpha s.
kyr_core::ColorBgra over(kyr_core::ColorBgra dst, kyr_core::ColorBgra color, std::uint32_t s) {
  // u is the share of the destination that stays visible, (255 − s)·dst.a / 255 rounded, and o is
  // the resulting alpha, which cannot exceed 255. With s = 128 over an opaque pixel, y = 32385, u
  // = 127 and o = 255; a channel going from 0 towards 255 becomes 128 · 255 / 255 = 128.
  const std::uint32_t y = (255 - s) * dst.a;
  const std::uint32_t u = (y + 128 + (y + 128) / 256) >> 8;
  const std::uint32_t o = s + u;
  if (o == 0) return {};
  // Nothing of the destination remains, so the colour is stored exactly and the division is
  // skipped.
  if (u == 0) return {color.b, color.g, color.r, static_cast<std::uint8_t>(o)};
  const std::uint64_t r = reciprocals[o];
  const auto mix = [&](std::uint32_t d, std::uint32_t c) {
    return static_cast<std::uint8_t>(((u * d + s * c) * r) >> 24);
  };
  return {mix(dst.b, color.b), mix(dst.g, color.g), mix(dst.r, color.r), static_cast<std::uint8_t>(o)};
}

}  // namespace

void paint_coverage(Surface& surface, const Mask& coverage, kyr_core::ColorBgra color) {
  KYR_CHECK(coverage.width() == surface.width() && coverage.height() == surface.height(),
            "coverage must match the surface size");
  paint_coverage_rows(surface, coverage, color, 0);
}

// Row y of the mask lands on surface row top + y, so a mask can cover just a horizontal band: 100
// rows at top 300 paint rows 300 to 399. The widths must still match.
void paint_coverage_rows(Surface& surface, const Mask& coverage, kyr_core::ColorBgra color, std::uint32_t top) {
  // The sum is taken in 64 bits so that a large top cannot wrap around and pass the check.
  KYR_CHECK(coverage.width() == surface.width() && std::uint64_t{top} + coverage.height() <= surface.height(),
            "coverage must lie within the surface");
  // Pixels outside the bounds are never visited, so the bounds have to enclose all non-zero
  // coverage.
  const RectI bounds = coverage.bounds();
  if (bounds.is_empty()) return;
  const std::array<std::uint8_t, 256> alphas = source_alphas(color.a);
  const auto x0 = static_cast<std::uint32_t>(bounds.x), y0 = static_cast<std::uint32_t>(bounds.y);
  // Jobs count rows from the top of the bounds, hence the added y0. Each works on its own rows of
  // the surface and only reads the mask and the alpha table, so no locking is needed.
  kyr_core::parallel_rows(bounds.height, chunk_rows(bounds.width), [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t y = y0 + begin; y < y0 + end; ++y) {
      const std::uint8_t* m = coverage.row(y).data() + x0;
      kyr_core::ColorBgra* px = surface.row_mut(top + y).data() + x0;
      for (std::uint32_t i = 0; i < bounds.width; ++i) {
        if (m[i] != 0) px[i] = over(px[i], color, alphas[m[i]]);
      }
    }
  });
}

// Allocates a mask for this single fill; the path must already be in surface pixels.
void paint_path(Surface& surface, const RasterPath& path, kyr_core::FillRule rule, bool antialias,
                kyr_core::ColorBgra color) {
  Mask coverage(surface.width(), surface.height());
  if (draw_fill(coverage, path, rule, antialias).is_empty()) return;
  paint_coverage(surface, coverage, color);
}

Surface render_shapes(std::span<const Shape> shapes, const Affine& transform, std::uint32_t width,
                      std::uint32_t height) {
  Surface surface(width, height);
  if (shapes.empty() || width == 0 || height == 0) return surface;
  // One coverage buffer serves every fill and stroke: clearing what was drawn
  // costs far less than a fresh target-size buffer for each.
  Mask coverage(width, height);
  // The window argument is evaluated before this body runs, so the coverage is complete when it is
  // painted. Clearing has to come after painting and before the next draw.
  const auto paint = [&](RectI window, kyr_core::ColorBgra color) {
    paint_coverage(surface, coverage, color);
    clear_window(coverage, window);
  };
  // Cairo flattens and offsets to a tenth of a target pixel, which is the
  // source-space tolerance 0.1 / scale that the stroke needs.
  for (const Shape& shape : shapes) {
    // The fill path is transformed here, up front, as draw_fill has no transform of its own.
    if (shape.fill) {
      if (const auto path = to_raster_path(shape.path, transform))
        paint(draw_fill(coverage, *path, shape.fill->rule, shape.antialias), shape.fill->color);
    }
    if (shape.stroke) {
      // Stroked in source space and mapped afterwards, so that the width,
      // dashes and caps scale with the transform.
      if (const auto path = to_raster_path(shape.path, Affine::identity()))
        paint(draw_stroke(coverage, *path, raster_stroke(*shape.stroke, 1), shape.antialias, transform),
              shape.stroke->color);
    }
  }
  return surface;
}

Surface render_vector_mask(std::span<const Shape> shapes, const Affine& transform, std::uint32_t width,
                           std::uint32_t height) {
  constexpr kyr_core::ColorBgra white{255, 255, 255, 255};
  // With no shapes the mask is white everywhere rather than black.
  if (shapes.empty()) return Surface::filled(width, height, white);
  // The shapes are copied because their colours are overwritten. Opaque white makes the final
  // alpha depend on coverage alone, not on the shapes' own colours or opacity.
  std::vector<Shape> whites(shapes.begin(), shapes.end());
  for (Shape& shape : whites) {
    if (shape.fill) shape.fill->color = white;
    if (shape.stroke) shape.stroke->color = white;
  }
  Surface surface = render_shapes(whites, transform, width, height);
  const std::span<kyr_core::ColorBgra> pixels = surface.pixels_mut();
  const std::uint32_t chunk = chunk_rows(width);
  kyr_core::parallel_rows(height, chunk, [&](std::uint32_t begin, std::uint32_t end) {
    // Alpha moves into the colour channels: a pixel of alpha 128 becomes opaque grey 128.
    for (kyr_core::ColorBgra& p : pixels.subspan(std::size_t{begin} * width, std::size_t{end - begin} * width))
      p = {p.a, p.a, p.a, 255};
  });
  return surface;
}

}  // namespace kyr_content
