/*
 * Lifts pixels, or a whole text or vector layer, off a document and redraws them wherever the
 * frame's quad has gone. `lift_floating` records the state at lifting; `redraw_floating` then
 * derives the change from the source rectangle to the quad and applies it to that record, not to
 * the last result, so repeated drags lose no quality. Pixel floats are warped or shifted over the
 * restored layer, while text and vector layers get a new affine and take a linked mask along. Each
 * redraw returns the canvas area it touched and remembers where it drew, so that the next one can
 * clear that place.
 */
#include "kyr_tools/floating.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "kyr_content/text_layout.hpp"
#include "kyr_core/blend.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/warp.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_tools/transform_frame.hpp"

namespace kyr_tools {

using kyr_core::ColorBgra;
using kyr_core::Homography;
using kyr_core::Mask;
using kyr_core::RectI;
using kyr_core::Surface;

namespace {

constexpr std::uint32_t rows_per_task = 8;
// Columns a turned float is drawn in at a time.
constexpr std::size_t warp_block = 128;

RectI intersected(RectI a, RectI b) {
  // Rectangles that only touch share nothing: x from 0 to 10 and x from 10 to 15 give x0 = x1 =
  // 10, hence the empty rectangle.
  const std::int64_t x0 = std::max<std::int64_t>(a.x, b.x), y0 = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t x1 = std::min(a.right(), b.right()), y1 = std::min(a.bottom(), b.bottom());
  if (x1 <= x0 || y1 <= y0) return {};
  return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
          static_cast<std::uint32_t>(y1 - y0)};
}

RectI canvas_of(const kyr_doc::Document& document) { return {0, 0, document.width, document.height}; }

// Floor of the minimum and ceiling of the maximum of the box's corners
// through the affine, at least 1 × 1.
RectI mapped_box(const kyr_doc::Affine& affine, double x0, double y0, double x1, double y1) {
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x, max_x = -min_x, max_y = -min_x;
  // All four corners are mapped because under a turn or a mirroring any of them can become the
  // leftmost or the topmost.
  for (const kyr_content::Point p : {kyr_content::Point{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
    const kyr_content::Point q = affine.map(p);
    min_x = std::min(min_x, q.x);
    min_y = std::min(min_y, q.y);
    max_x = std::max(max_x, q.x);
    max_y = std::max(max_y, q.y);
  }
  // Bounds are held within ±1e8, so the casts to 32 bits below cannot overflow and the widest box
  // is 2e8.
  const auto clamp = [](double v) { return std::clamp(v, -1e8, 1e8); };
  // Corners that map to NaN lose each comparison, so if all do, the starting infinities remain and
  // are caught here. This is the one case that gives an empty box.
  if (!std::isfinite(min_x) || !std::isfinite(min_y) || !std::isfinite(max_x) || !std::isfinite(max_y)) return {};
  const auto fx = static_cast<std::int64_t>(std::floor(clamp(min_x)));
  const auto fy = static_cast<std::int64_t>(std::floor(clamp(min_y)));
  const auto cx = static_cast<std::int64_t>(std::ceil(clamp(max_x)));
  const auto cy = static_cast<std::int64_t>(std::ceil(clamp(max_y)));
  // A box collapsed onto x = 5 has floor and ceiling 5 and gets width 1, because an empty
  // rectangle would show no frame handles.
  return {static_cast<std::int32_t>(fx), static_cast<std::int32_t>(fy),
          static_cast<std::uint32_t>(std::max<std::int64_t>(cx - fx, 1)),
          static_cast<std::uint32_t>(std::max<std::int64_t>(cy - fy, 1))};
}

// The box of every point the shapes' paths name, control points included.
RectI shapes_frame(const kyr_doc::VectorSource& source, const kyr_doc::Affine& affine) {
  // Starting from inverted infinities, the first point sets all four bounds. Line widths are not
  // counted, and a curve's control points can push the box beyond the curve itself.
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const kyr_content::Shape& shape : source.shapes) {
    for (const kyr_content::PathElement& element : shape.path) {
      std::size_t count = 0;
      switch (element.kind) {
        case kyr_content::PathElement::Kind::MoveTo:
        case kyr_content::PathElement::Kind::LineTo:
          count = 1;
          break;
        case kyr_content::PathElement::Kind::QuadTo:
          count = 2;
          break;
        case kyr_content::PathElement::Kind::CurveTo:
          count = 3;
          break;
        case kyr_content::PathElement::Kind::ClosePath:
          break;
      }
      for (std::size_t k = 0; k < count; ++k) {
        x0 = std::min(x0, element.points[k].x);
        y0 = std::min(y0, element.points[k].y);
        x1 = std::max(x1, element.points[k].x);
        y1 = std::max(y1, element.points[k].y);
      }
    }
  }
  // Still inverted means that no path had a point. The box shrinks to the origin, and with an
  // affine that moves by (10, 20) the frame becomes 1 × 1 at (10, 20).
  if (x0 > x1) x0 = y0 = x1 = y1 = 0;
  return mapped_box(affine, x0, y0, x1, y1);
}

bool is_whole_translation(const kyr_core::PixelMap& map) {
  return map.a == 1 && map.b == 0 && map.c == 0 && map.d == 1;
}

// The whole-pixel offset of a pure translation.
std::optional<std::array<std::int32_t, 2>> whole_translation(const Homography& h) {
  // An exact pixel map alone is not enough: its linear part must also be the identity, or the
  // callers' plain copy by an offset would lose a turn or mirroring.
  const std::optional<kyr_core::PixelMap> map = h.exact_pixel_map();
  if (!map || !is_whole_translation(*map)) return std::nullopt;
  return std::array<std::int32_t, 2>{map->e, map->f};
}

// The change as an affine, when it is one; a whole-pixel move exactly, so
// that moving a layer keeps its affine's linear part as it was.
std::optional<kyr_doc::Affine> change_affine(const Homography& change) {
  if (const auto shift = whole_translation(change))
    return kyr_doc::Affine{1, 0, 0, 1, static_cast<double>((*shift)[0]), static_cast<double>((*shift)[1])};
  // None under perspective, which an affine cannot hold; callers then leave the layer or the
  // mask's shapes as they are.
  return homography_affine(change);
}

RectI moved(RectI rect, std::int32_t dx, std::int32_t dy) {
  // Added in 64 bits and clamped, so a far drag stops at the edge of the 32-bit range instead of
  // wrapping to the other side.
  return {static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{rect.x} + dx, INT32_MIN, INT32_MAX)),
          static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{rect.y} + dy, INT32_MIN, INT32_MAX)),
          rect.width, rect.height};
}

// Multiplies by m/255 and rounds to nearest: 200 at 128 gives (25600 + 127) / 255 = 100. At 255
// the value is unchanged, at 0 it is 0.
std::uint8_t scale_byte(std::uint32_t a, std::uint32_t m) { return static_cast<std::uint8_t>((a * m + 127) / 255); }

// A float of the source rectangle drawn where it was lifted, nothing captured yet.
FloatingPixels fresh_float(const kyr_doc::Document& document, std::size_t index, bool on_mask, RectI source) {
  // The quad starts on the source's own corners, so a redraw before any drag maps it onto itself.
  // `drawn` starts as the source so that the first redraw also covers the place the pixels were
  // lifted from and cuts the hole there.
  return FloatingPixels{
      .layer_transform = std::nullopt,
      .captured = {},
      .remainder = {},
      .selection = std::nullopt,
      .snapshot = kyr_doc::Snapshot(index, on_mask, document.width, document.height),
      .layer = index,
      .on_mask = on_mask,
      .source = source,
      .quad = rect_corners(source),
      .preserved = {},
      .drawn = source,
  };
}

std::optional<FloatingPixels> lift_layer(const kyr_doc::Document& document, std::size_t index) {
  const kyr_doc::Layer& layer = document.layers[index];
  const auto* text = std::get_if<kyr_doc::Layer::Text>(&layer.content);
  const auto* vector = std::get_if<kyr_doc::Layer::Vector>(&layer.content);
  // A layer whose font is missing is not lifted at all, so there is no float to move.
  if ((text && text->font_missing) || (vector && vector->font_missing)) return std::nullopt;
  const RectI frame = layer_frame_rect(layer);
  FloatingPixels floating = fresh_float(document, index, false, frame);
  // The caller has ruled out raster layers, so content that is not text is taken to be vector;
  // with neither, `vector` would be null here. The affine kept is the one at lifting, the base for
  // each later redraw.
  floating.layer_transform =
      LayerTransform{frame, text ? text->transform : vector->transform, begin_mask_transform(layer)};
  return floating;
}

// The columns of dest's row y whose samples can reach the source: for an
// affine plan, where the row's mapped centres come within the bilinear taps
// and the supersampling footprint of the source rectangle; every other pixel
// of the row samples transparent. The whole row for a perspective plan.
std::array<std::int64_t, 2> warp_span(const kyr_core::WarpPlan& plan, RectI dest, std::uint32_t y) {
  // The inverse maps canvas pixels back to the source: entries 0–2 give its x and 3–5 its y, both
  // divided by the last row.
  const auto& m = plan.inverse.m;
  std::array<double, 2> span{static_cast<double>(dest.x), static_cast<double>(dest.right())};
  // With a perspective part the divisor changes along the row, so the linear solution below would
  // not hold.
  if (!(std::abs(m[6]) < 1e-12 && std::abs(m[7]) < 1e-12 && m[8] > 1e-9)) return {dest.x, dest.right()};
  const double cy = y + 0.5;
  const double source_origin[2] = {static_cast<double>(plan.source.x), static_cast<double>(plan.source.y)};
  const double source_size[2] = {static_cast<double>(plan.source.width), static_cast<double>(plan.source.height)};
  for (int axis = 0; axis < 2; ++axis) {
    const double a = m[3 * axis] / m[8], b = m[3 * axis + 1] / m[8], c = m[3 * axis + 2] / m[8];
    // Source coordinate along this axis at column x: slope · x + offset.
    const double slope = a, offset = a * 0.5 + b * cy + c - source_origin[axis];
    // The 2 covers the bilinear taps, the rest half of a canvas pixel's footprint in the source.
    // Drawn at a quarter of its size, a = 4 and b = 0 give a margin of 4.
    const double margin = 2 + 0.5 * (std::abs(a) + std::abs(b));
    const double lo = -margin, hi = source_size[axis] + margin;
    // The source coordinate stays constant along the row on this axis: either the whole row misses
    // the source or the axis sets no limit.
    if (std::abs(slope) < 1e-12) {
      if (offset < lo || offset > hi) return {0, 0};
      continue;
    }
    // Solves for the columns where the coordinate crosses lo and hi; a negative slope swaps the
    // two, hence the min and max. Doubling a source 100 wide at the origin gives slope 0.5, offset
    // 0.25 and margin 2.25, so crossings at −5 and 204, widened to −6 and 206 and cut to the
    // destination by the running span.
    const double first = (lo - offset) / slope, second = (hi - offset) / slope;
    span[0] = std::max(span[0], std::min(first, second) - 1);
    span[1] = std::min(span[1], std::max(first, second) + 2);
  }
  if (!(span[0] < span[1])) return {0, 0};
  // Rounded outwards: a column too many merely samples transparent, one too few would leave a gap.
  return {static_cast<std::int64_t>(std::floor(span[0])), static_cast<std::int64_t>(std::ceil(span[1]))};
}

// Restores the area to the pixels at lifting, cuts the hole again and
// composites the float over it, row by row on the pool.
void draw_rows(Surface& target, const FloatingPixels& floating, RectI area, RectI dest,
               const std::optional<std::array<std::int32_t, 2>>& shift, const kyr_core::WarpPlan& plan) {
  // Clipped to the area because only its rows and columns are being rebuilt; the rest of the hole
  // keeps what an earlier redraw left.
  const RectI hole = floating.remainder.is_empty() ? RectI{} : intersected(floating.source, area);
  const auto in_dest = [&](std::uint32_t y) { return std::int64_t{y} >= dest.y && std::int64_t{y} < dest.bottom(); };
  kyr_core::parallel_rows(area.height, rows_per_task, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t row = begin; row < end; ++row) {
      const auto y = static_cast<std::uint32_t>(area.y) + row;
      std::span<ColorBgra> out = target.row_mut(y);
      auto x = static_cast<std::uint32_t>(area.x);
      // Segments are laid end to end, `x` marking where the next one starts. Going back to the
      // pixels at lifting wipes the float's last position; compositing over the present pixels
      // would pile up copies of it.
      floating.snapshot.row_segments(y, x, static_cast<std::uint32_t>(area.right()),
                                     [&](std::span<const ColorBgra> slice) {
                                       std::ranges::copy(slice, out.begin() + x);
                                       x += static_cast<std::uint32_t>(slice.size());
                                     });
      // What the selection left behind replaces the restored pixels inside the source, so the
      // lifted part does not appear twice.
      if (!hole.is_empty() && std::int64_t{y} >= hole.y && std::int64_t{y} < hole.bottom()) {
        const auto kept = floating.remainder.row(static_cast<std::uint32_t>(y - floating.source.y));
        const auto from = kept.begin() + (hole.x - floating.source.x);
        std::copy(from, from + hole.width, out.begin() + hole.x);
      }
      // A whole-pixel move is finished in this loop, copying without resampling so the pixels stay
      // sharp.
      if (!shift || dest.is_empty() || !in_dest(y)) continue;
      const auto src = floating.captured.row(static_cast<std::uint32_t>(y - (*shift)[1] - floating.source.y));
      // Turns a canvas column into a captured one: a source at x = 10 moved by 5 has offset 15, so
      // canvas column 15 reads captured column 0.
      const std::int64_t offset = std::int64_t{(*shift)[0]} + floating.source.x;
      for (std::int64_t dx = dest.x; dx < dest.right(); ++dx)
        composite_over(out[static_cast<std::size_t>(dx)], src[static_cast<std::size_t>(dx - offset)]);
    }
    // Only the warped float goes on. Its rows were all restored above by this same task, so
    // compositing them now cannot be overwritten, and no other task writes to them.
    if (shift || dest.is_empty()) return;
    // A turned float reads its source along slanted lines: the rows of a task
    // go through it a block of columns at a time, so that what one row reads
    // is still in cache for the next.
    std::array<ColorBgra, warp_block> samples;
    for (std::int64_t block = dest.x; block < dest.right(); block += warp_block) {
      for (std::uint32_t row = begin; row < end; ++row) {
        const auto y = static_cast<std::uint32_t>(area.y) + row;
        if (!in_dest(y)) continue;
        const auto [span_x0, span_x1] = warp_span(plan, dest, y);
        // Limits the row to this block, so at most `warp_block` samples are asked for and the
        // array on the stack is large enough.
        const std::int64_t x0 = std::max(span_x0, block), x1 = std::min(span_x1, block + std::int64_t{warp_block});
        if (x1 <= x0) continue;
        const std::span<ColorBgra> sampled(samples.data(), static_cast<std::size_t>(x1 - x0));
        kyr_core::sample_perspective_row(plan, floating.captured, static_cast<std::int32_t>(x0),
                                         static_cast<std::int32_t>(y), sampled);
        std::span<ColorBgra> out = target.row_mut(y);
        for (std::int64_t dx = x0; dx < x1; ++dx)
          composite_over(out[static_cast<std::size_t>(dx)], sampled[static_cast<std::size_t>(dx - x0)]);
      }
    }
  });
}

RectI redraw_layer_transform(kyr_doc::Document& document, FloatingPixels& floating, const Homography& change,
                             bool bilinear) {
  // None for a perspective change: the layer then stays where the last affine change put it.
  const std::optional<kyr_doc::Affine> affine = change_affine(change);
  if (!affine || floating.layer >= document.layers.size()) return {};
  LayerTransform& transform = *floating.layer_transform;
  kyr_doc::Layer& layer = document.layers[floating.layer];
  // Composed with the affine from lifting rather than the layer's present one, which already holds
  // the previous redraw's change.
  if (!layer.set_transform(kyr_content::compose(*affine, transform.affine))) return {};
  RectI area;
  // A linked mask gets the same change, so that it stays in place relative to the layer's content.
  if (transform.mask) area = redraw_mask_transform(document, floating.layer, change, *transform.mask, bilinear);
  const RectI frame = layer_frame_rect(layer);
  // Joins the old frame with the new one, since the old place must be repainted too. `drawn` keeps
  // the unclipped frame; the clipping happens here.
  area = RectI::united(area, intersected(RectI::united(frame, floating.drawn), canvas_of(document)));
  floating.drawn = frame;
  return area;
}

}  // namespace

RectI layer_frame_rect(const kyr_doc::Layer& layer) {
  if (const auto* text = std::get_if<kyr_doc::Layer::Text>(&layer.content)) {
    // The text is laid out anew at each call. A minimum of a quarter line by one line keeps a
    // frame around empty text: with a 40-pixel line, a layout 3 wide counts as 10 wide and at
    // least 40 high.
    const kyr_content::TextLayout layout = kyr_content::layout_text(text->source);
    const double width = std::max<double>(layout.layout.width(), layout.line_px / 4);
    const double height = std::max<double>(layout.layout.height(), layout.line_px);
    return mapped_box(text->transform, layout.origin.x, layout.origin.y, layout.origin.x + width,
                      layout.origin.y + height);
  }
  if (const auto* vector = std::get_if<kyr_doc::Layer::Vector>(&layer.content))
    return shapes_frame(vector->source, vector->transform);
  return {};
}

std::optional<FloatingPixels> lift_floating(const kyr_doc::Document& document, std::size_t index, bool on_mask) {
  if (index >= document.layers.size()) return std::nullopt;
  const kyr_doc::Layer& layer = document.layers[index];
  // Without a selection, text and vector layers move as a whole by their affine and stay editable;
  // with one, or on the mask, the float is made of pixels and needs a pixel target.
  if (!on_mask && !document.selection && !layer.is_raster()) return lift_layer(document, index);
  const Surface* target = layer.pixel_target(on_mask);
  if (!target) return std::nullopt;
  // Only the selection's bounds are copied, or the whole canvas when nothing is selected.
  const RectI source = document.selection ? document.selection->bounds() : canvas_of(document);
  if (source.is_empty()) return std::nullopt;
  Surface captured = target->copy_rect(source);
  Surface remainder(source.width, source.height);
  // Splits each pixel between float and remainder by scaling its alpha alone, the colour staying
  // the same in both. Alpha 200 under coverage 128 gives 100 to the float and 100 to the
  // remainder. Without a selection the float takes everything and the remainder stays as
  // constructed.
  if (const std::optional<Mask>& selection = document.selection) {
    kyr_core::parallel_rows(source.height, rows_per_task, [&](std::uint32_t begin, std::uint32_t end) {
      for (std::uint32_t y = begin; y < end; ++y) {
        const auto coverage = selection->row(static_cast<std::uint32_t>(source.y) + y).subspan(source.x, source.width);
        std::span<ColorBgra> lifted = captured.row_mut(y);
        std::span<ColorBgra> kept = remainder.row_mut(y);
        for (std::uint32_t x = 0; x < source.width; ++x) {
          kept[x] = lifted[x];
          kept[x].a = scale_byte(lifted[x].a, 255 - coverage[x]);
          lifted[x].a = scale_byte(lifted[x].a, coverage[x]);
        }
      }
    });
  }
  FloatingPixels floating = fresh_float(document, index, on_mask, source);
  floating.captured = std::move(captured);
  floating.remainder = std::move(remainder);
  // Kept as it was at lifting, so that `transform_selection_mask` maps the original outline each
  // time and its edge does not blur further with each step.
  floating.selection = document.selection;
  return floating;
}

RectI redraw_floating(kyr_doc::Document& document, FloatingPixels& floating, bool bilinear, kyr_doc::Snapshot* press) {
  // A quad without a homography ends the call before anything changes, so the last good drawing
  // stays visible and `drawn` still describes it.
  const std::optional<Homography> h = Homography::rect_to_quad(floating.source, floating.quad);
  if (!h) return {};
  if (floating.layer_transform) return redraw_layer_transform(document, floating, *h, bilinear);
  const std::optional<kyr_core::WarpPlan> plan = h->warp_plan(floating.source, bilinear);
  if (!plan) return {};
  const std::optional<std::array<std::int32_t, 2>> shift = whole_translation(*h);
  const RectI canvas = canvas_of(document);
  // A pure move takes its destination from the exact shift, which the row copy in `draw_rows`
  // relies on to stay inside the captured pixels.
  const RectI dest = intersected(shift ? moved(floating.source, (*shift)[0], (*shift)[1]) : plan->dest_bounds, canvas);
  // Includes the previous destination, so that the float is erased where it no longer lies.
  const RectI area = intersected(RectI::united(dest, floating.drawn), canvas);
  Surface* target = document.pixel_target(floating.layer, floating.on_mask);
  if (!target || area.is_empty()) return {};
  // `press` records the pixels as they are before this redraw, the float's own snapshot those at
  // lifting. Both must come before `draw_rows`, which overwrites the area and reads its background
  // from the float's snapshot.
  if (press) press->preserve(*target, area);
  floating.snapshot.preserve(*target, area);
  draw_rows(*target, floating, area, dest, shift, *plan);
  floating.drawn = dest;
  // Grows over the whole life of the float, unlike `drawn`, which holds the latest destination
  // only.
  floating.preserved = RectI::united(floating.preserved, area);
  return area;
}

Mask map_mask_to_quad(const Mask& mask, RectI rect, const kyr_core::Quad& quad) {
  const std::optional<Homography> h = Homography::rect_to_quad(rect, quad);
  if (!h) return Mask(mask.width(), mask.height());
  // A whole-pixel move shifts the coverage values unchanged; only other changes are resampled.
  if (const auto shift = whole_translation(*h)) return mask.translated((*shift)[0], (*shift)[1]);
  return mask.warped(*h);
}

std::optional<Mask> transform_selection_mask(const kyr_doc::Document& document, const FloatingPixels& floating) {
  // Without a selection the lifted rectangle itself stands in as the mask: the canvas for pixels,
  // the frame for a layer.
  Mask moved_mask = map_mask_to_quad(
      floating.selection ? *floating.selection : Mask::from_rect(document.width, document.height, floating.source),
      floating.source, floating.quad);
  // Moved entirely off the canvas, the selection has no pixel left, and none is returned rather
  // than an empty mask.
  if (moved_mask.bounds().is_empty()) return std::nullopt;
  return moved_mask;
}

std::optional<MaskTransform> begin_mask_transform(const kyr_doc::Layer& layer) {
  // An unlinked mask stays put when its layer moves, so there is nothing to record.
  if (!layer.mask || !layer.mask->linked) return std::nullopt;
  if (const auto* vector = std::get_if<kyr_doc::LayerMask::Vector>(&layer.mask->kind)) {
    const RectI bounds = shapes_frame(vector->shapes, vector->transform);
    return MaskTransform{MaskTransform::VectorShapes{vector->shapes, vector->transform}, bounds, bounds};
  }
  const Surface& grey = layer.mask->surface();
  // Finds the box of the pixels that are not white. White is also what `redraw_mask_transform`
  // fills in around the moved mask, so white parts need no moving. One dark pixel at (3, 4) gives
  // x 3 to 4 and y 4 to 5, a 1 × 1 box; an all-white mask gives an empty one.
  std::uint32_t x0 = grey.width(), y0 = grey.height(), x1 = 0, y1 = 0;
  for (std::uint32_t y = 0; y < grey.height(); ++y) {
    const auto row = grey.row(y);
    for (std::uint32_t x = 0; x < grey.width(); ++x) {
      if (row[x].r == 255) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x + 1);
      y0 = std::min(y0, y);
      y1 = y + 1;
    }
  }
  const RectI bounds =
      x1 > x0 ? RectI{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), x1 - x0, y1 - y0} : RectI{};
  // `drawn` starts at the same bounds, so the first redraw also clears the mask's original place.
  return MaskTransform{grey, bounds, bounds};
}

RectI redraw_mask_transform(kyr_doc::Document& document, std::size_t index, const Homography& change,
                            MaskTransform& transform, bool bilinear) {
  if (index >= document.layers.size()) return {};
  const RectI canvas = canvas_of(document);
  const RectI fresh = intersected(change.map_rect_bounds(transform.bounds), canvas);
  // Covers both the new place and the last one, which has to be filled with white again.
  const RectI area = intersected(RectI::united(fresh, transform.drawn), canvas);
  if (area.is_empty()) return {};
  std::optional<kyr_doc::LayerMask>& mask = document.layers[index].mask;
  if (!mask) return {};
  if (auto* shapes = std::get_if<MaskTransform::VectorShapes>(&transform.content)) {
    // The mask must still be of the kind recorded at lifting; otherwise it is left alone, here and
    // for pixels below.
    if (!std::holds_alternative<kyr_doc::LayerMask::Vector>(mask->kind)) return {};
    // Shapes follow only an affine change; under perspective the mask stays as it is.
    if (const std::optional<kyr_doc::Affine> affine = change_affine(change))
      mask->set_vector_shapes(shapes->shapes, kyr_content::compose(*affine, shapes->transform));
  } else {
    auto* raster = std::get_if<kyr_doc::LayerMask::Raster>(&mask->kind);
    if (!raster) return {};
    // Reads come from the copy made at lifting and writes go to the layer's mask, so tasks cannot
    // read rows that another has already changed.
    const Surface& copy = std::get<Surface>(transform.content);
    const auto shift = whole_translation(change);
    const RectI whole{0, 0, copy.width(), copy.height()};
    const std::optional<kyr_core::WarpPlan> plan = shift ? std::nullopt : change.warp_plan(whole, bilinear);
    kyr_core::parallel_rows(area.height, rows_per_task, [&](std::uint32_t begin, std::uint32_t end) {
      for (std::uint32_t row = begin; row < end; ++row) {
        const std::int32_t y = area.y + static_cast<std::int32_t>(row);
        std::span<ColorBgra> out = raster->surface.row_mut(static_cast<std::uint32_t>(y));
        for (std::int32_t x = area.x; x < area.right(); ++x) {
          ColorBgra sample{};
          // Pixels outside the new place are in the area only because the mask was drawn there
          // last time; their sample stays at its default.
          const bool inside = x >= fresh.x && x < fresh.right() && y >= fresh.y && y < fresh.bottom();
          if (inside && shift) {
            const std::int64_t sx = std::int64_t{x} - (*shift)[0], sy = std::int64_t{y} - (*shift)[1];
            if (sx >= 0 && sy >= 0 && sx < copy.width() && sy < copy.height())
              sample = copy.at(static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy));
          } else if (inside && plan) {
            sample = kyr_core::sample_perspective(*plan, copy, x, y);
          }
          // Lays the sample over white, so transparent becomes 255 and a moved mask hides nothing
          // beyond its old edges. Black at alpha 128 gives (127 · 255 + 127) / 255 = 127.
          const std::uint32_t grey = (std::uint32_t{sample.r} * sample.a + (255u - sample.a) * 255u + 127) / 255;
          const auto g = static_cast<std::uint8_t>(grey);
          out[static_cast<std::size_t>(x)] = {g, g, g, 255};
        }
      }
    });
  }
  // The next redraw adds this place to its area and so clears it.
  transform.drawn = fresh;
  return area;
}

}  // namespace kyr_tools
