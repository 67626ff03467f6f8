/*
 * Turns shape geometry into document changes that can be previewed repeatedly, then committed or
 * cancelled. An edit starts with begin, which picks either a raster edit over a pixel snapshot or
 * a vector edit on a layer or vector mask. Previews go through paint_raster or apply_vector, and
 * each returns at once when the edit is of the other kind. Every preview starts from the saved
 * state, so a new one replaces the last instead of adding to it. The edit ends with commit, which
 * pushes a history entry if something changed, or cancel, which puts the saved state back.
 */
#include "kyr_tools/shape_edit.hpp"

#include <algorithm>
#include <cmath>

#include "kyr_content/render.hpp"
#include "kyr_content/render_key.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_doc/limits.hpp"
#include "kyr_tools/context.hpp"

#include "clip.hpp"

namespace kyr_tools {

using kyr_content::Affine;
using kyr_content::Shape;
using kyr_core::ColorBgra;
using kyr_core::RectI;

// Lengths alternate between drawn and skipped and scale with the pen: DashDot at width 2 gives 6,
// 2, 2, 2. Solid gives an empty list, which shape_raster_stroke takes to mean no dash at all.
std::vector<double> dash_lengths(DashStyle dash, float pen_width) {
  std::vector<double> units;
  switch (dash) {
    case DashStyle::Solid: break;
    case DashStyle::Dash: units = {3, 1}; break;
    case DashStyle::Dot: units = {1, 1}; break;
    case DashStyle::DashDot: units = {3, 1, 1, 1}; break;
    case DashStyle::DashDotDot: units = {3, 1, 1, 1, 1, 1}; break;
  }
  for (double& u : units) u *= pen_width;
  return units;
}

kyr_core::RasterStroke shape_raster_stroke(float pen_width, DashStyle dash) {
  kyr_core::RasterStroke stroke{pen_width, 4, kyr_core::LineCap::Butt, kyr_core::LineJoin::Miter, std::nullopt};
  const std::vector<double> lengths = dash_lengths(dash, pen_width);
  if (!lengths.empty()) {
    kyr_core::StrokeDash d;
    for (double l : lengths) d.intervals.push_back(static_cast<float>(l));
    stroke.dash = std::move(d);
  }
  return stroke;
}

bool shapes_equal(std::span<const Shape> a, std::span<const Shape> b) {
  // The content model's equality compares every field exactly and ignores the
  // unused points of path elements.
  return std::ranges::equal(a, b);
}

// Verbs and points are stored in separate lists, so the cursor i must advance by exactly the
// points each verb owns: one for Move and Line, two for Quad, three for Cubic, none for Close.
std::vector<kyr_content::PathElement> path_elements(const kyr_core::RasterPath& path) {
  using kyr_content::PathElement;
  std::vector<PathElement> out;
  const auto pts = path.points();
  std::size_t i = 0;
  const auto p = [&]() {
    const kyr_core::PointF q = pts[i++];
    return kyr_content::Point{q.x, q.y};
  };
  for (const kyr_core::PathVerb verb : path.verbs()) {
    switch (verb) {
      case kyr_core::PathVerb::Move: out.push_back(PathElement::move_to(p())); break;
      case kyr_core::PathVerb::Line: out.push_back(PathElement::line_to(p())); break;
      case kyr_core::PathVerb::Quad: {
        const auto c = p();
        out.push_back(PathElement::quad_to(c, p()));
        break;
      }
      case kyr_core::PathVerb::Cubic: {
        // Control points go into named locals because C++ leaves the evaluation order of function
        // arguments open; several p() calls in one argument list could swap the points.
        const auto c1 = p();
        const auto c2 = p();
        out.push_back(PathElement::curve_to(c1, c2, p()));
        break;
      }
      case kyr_core::PathVerb::Close: out.push_back(PathElement::close_path()); break;
    }
  }
  return out;
}

namespace {

// Null when the index is past the end, the layer has no mask, or its mask is of another kind.
kyr_doc::LayerMask::Vector* vector_mask(kyr_doc::Document& document, std::size_t layer) {
  if (layer >= document.layers.size() || !document.layers[layer].mask) return nullptr;
  return std::get_if<kyr_doc::LayerMask::Vector>(&document.layers[layer].mask->kind);
}

RectI whole(const kyr_doc::Document& document) { return {0, 0, document.width, document.height}; }

// The raster target of a snapshot while it still has the snapshot's size.
kyr_core::Surface* raster_target(kyr_doc::Document& document, const kyr_doc::Snapshot& snapshot) {
  if (snapshot.layer() >= document.layers.size()) return nullptr;
  kyr_core::Surface* target = document.pixel_target(snapshot.layer(), snapshot.on_mask());
  if (!target || target->width() != snapshot.width() || target->height() != snapshot.height()) return nullptr;
  return target;
}

}  // namespace

// With vector_shapes off, the edit paints pixels and leaves the document untouched for now.
// Otherwise it works on the vector mask being edited, or adds a new vector layer straight away.
// Returns nullopt when there is no pixel target or the layer limit is reached.
std::optional<ShapeEdit> ShapeEdit::begin(ToolContext& ctx, std::string_view title) {
  const std::size_t i = ctx.layer;
  kyr_doc::Document& doc = ctx.document;
  if (!ctx.env.vector_shapes) {
    if (i >= doc.layers.size()) return std::nullopt;
    const kyr_core::Surface* target = doc.pixel_target(i, ctx.editing_mask);
    if (!target) return std::nullopt;
    return ShapeEdit(Raster{kyr_doc::Snapshot(i, ctx.editing_mask, target->width(), target->height()), {}, {}});
  }
  if (ctx.editing_mask) {
    // The current shapes and transform are kept as the undo state. A mask of another kind falls
    // through to the new layer below.
    if (const auto* mask = vector_mask(doc, i))
      return ShapeEdit(Vector{mask->shapes.shapes, mask->transform, i});
  }
  if (!doc.can_add_layers()) {
    ctx.status = std::string(kyr_doc::layer_limit_message);
    return std::nullopt;
  }
  const Affine identity = Affine::identity();
  kyr_doc::Layer layer{kyr_doc::LayerProperties{std::string(title)}, std::nullopt,
                       kyr_doc::Layer::Vector{kyr_content::VectorSource{},
                                              kyr_content::render_shapes({}, identity, doc.width, doc.height),
                                              identity,
                                              kyr_content::vector_render_key({}, identity, doc.width, doc.height)}};
  // The new layer goes directly above the current one: from layer 2 of 5 it lands at index 3. The
  // clamp keeps an index past the end valid for insertion.
  const std::size_t index = std::min(doc.layers.size(), i + 1);
  doc.insert_layer(index, std::move(layer));
  ctx.layer = index;
  ctx.full_refresh = true;
  // Empty saved shapes mark an edit that created its own layer; apply_vector, commit and cancel
  // all branch on this.
  return ShapeEdit(Vector{std::nullopt, identity, index});
}

// Redraws the preview from snapshot pixels. The area covers both the new paints and the previous
// preview, so pixels that the shape has moved away from get their old content back.
void ShapeEdit::paint_raster(ToolContext& ctx, std::span<const ShapePaint> paints, bool alpha_blending) {
  auto* raster = std::get_if<Raster>(&kind_);
  if (!raster) return;
  kyr_doc::Snapshot& snapshot = raster->snapshot;
  RectI n{};
  for (const ShapePaint& p : paints) n = RectI::united(n, {p.coverage.x, p.coverage.y, p.coverage.width, p.coverage.height});
  n = clip_rect(n, snapshot.width(), snapshot.height());
  const RectI r = clip_rect(RectI::united(n, raster->last_bounds), snapshot.width(), snapshot.height());
  if (r.is_empty()) return;
  kyr_core::Surface* target = raster_target(ctx.document, snapshot);
  if (!target) return;
  // Must come before the rows are written, since the snapshot is where the rows below and a later
  // cancel read the old pixels.
  snapshot.preserve(*target, r);
  const kyr_core::Mask* selection = ctx.document.selection ? &*ctx.document.selection : nullptr;

  kyr_core::parallel_rows(r.height, 16, [&](std::uint32_t begin, std::uint32_t end) {
    std::vector<ColorBgra> row;
    row.reserve(r.width);
    for (std::uint32_t k = begin; k < end; ++k) {
      const std::uint32_t y = static_cast<std::uint32_t>(r.y) + k;
      row.clear();
      snapshot.row_segments(y, static_cast<std::uint32_t>(r.x), static_cast<std::uint32_t>(r.right()),
                            [&](std::span<const ColorBgra> slice) { row.insert(row.end(), slice.begin(), slice.end()); });
      // Paints apply in span order, each on top of the result of those before it in the row
      // buffer.
      for (const ShapePaint& p : paints) {
        const kyr_core::CoveragePatch& c = p.coverage;
        if (c.is_empty() || std::int64_t{y} < c.y || std::int64_t{y} >= std::int64_t{c.y} + c.height) continue;
        const std::int64_t x0 = std::max<std::int64_t>(c.x, r.x);
        const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{c.x} + c.width, r.right());
        // Unsigned wraparound gives the right patch row even for a patch starting above the
        // surface: y = 2 with c.y = -3 gives row 5.
        const std::uint8_t* cov = c.data.data() + std::size_t(y - std::uint32_t(c.y)) * c.width;
        for (std::int64_t x = x0; x < x1; ++x) {
          std::uint32_t s = 255;
          if (selection)
            s = std::uint64_t(x) < selection->width() && y < selection->height()
                    ? selection->at(static_cast<std::uint32_t>(x), y)
                    : 0;
          // Selection times coverage, up to 255 * 255. Below 128 the rounded division gives 0, so
          // the pixel is skipped; 128 gives (128 + 127) / 255 = 1.
          const std::uint32_t sc = s * cov[x - c.x];
          if (sc < 128) continue;
          ColorBgra& d = row[std::size_t(x - r.x)];
          d = apply_paint_mode(p.mode, d, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                               static_cast<std::uint8_t>((sc + 127) / 255), alpha_blending);
        }
      }
      std::ranges::copy(row, target->row_mut(y).begin() + r.x);
    }
  });
  // Only the new bounds need erasing next time, while touched keeps growing to cover every
  // rectangle written, as commit and cancel need.
  raster->last_bounds = n;
  raster->touched = RectI::united(raster->touched, r);
  ctx.add_dirty(r);
}

// A layer made by this edit gets its whole source replaced. A mask gets its saved shapes plus the
// new ones, so earlier previews drop out.
void ShapeEdit::apply_vector(ToolContext& ctx, std::span<const Shape> shapes) {
  auto* vector = std::get_if<Vector>(&kind_);
  if (!vector || vector->layer >= ctx.document.layers.size()) return;
  kyr_doc::Layer& layer = ctx.document.layers[vector->layer];
  if (!vector->saved_shapes) {
    layer.set_source(kyr_content::VectorSource{{shapes.begin(), shapes.end()}}, Affine::identity());
  } else {
    const Affine& t = vector->transform;
    // A transform with a zero or non-finite determinant cannot be inverted, so the mask is left as
    // it is.
    const double det = t.a * t.d - t.b * t.c;
    if (!std::isfinite(det) || det == 0) return;
    kyr_content::VectorSource all{*vector->saved_shapes};
    for (Shape shape : shapes) {
      for (kyr_content::PathElement& e : shape.path)
        for (int k = 0; k < e.point_count(); ++k) {
          const kyr_content::Point p = e.points[std::size_t(k)];
          // Inverse of x' = a*x + c*y + e, y' = b*x + d*y + f, taking document points into the
          // mask's own space. With a = d = 2, b = c = 0, e = 10 and f = 0, the point (30, 8)
          // becomes (10, 4).
          e.points[std::size_t(k)] = {(t.d * p.x - t.c * p.y + t.c * t.f - t.d * t.e) / det,
                                      (-t.b * p.x + t.a * p.y + t.b * t.e - t.a * t.f) / det};
        }
      all.shapes.push_back(std::move(shape));
    }
    if (!layer.mask) return;
    layer.mask->set_vector_shapes(std::move(all), t);
  }
  ctx.add_dirty(whole(ctx.document));
}

// Consumes the edit: the saved state moves into the history entry. Nothing is pushed when the edit
// left no change.
void ShapeEdit::commit(ToolContext& ctx, std::string_view title) && {
  if (auto* raster = std::get_if<Raster>(&kind_)) {
    // Empty bounds mean that nothing was painted or that the last preview only erased the one
    // before it.
    if (raster->last_bounds.is_empty()) return;
    kyr_doc::PixelPatch patch = raster->snapshot.store_tiles(ctx.history.blobs, raster->touched);
    if (patch.tiles.empty()) return;
    kyr_doc::history_push(ctx.history, std::string(title), kyr_doc::HistoryIcon::ToolEdit,
                          kyr_doc::HistoryEntry{std::move(patch)});
    return;
  }
  Vector& vector = std::get<Vector>(kind_);
  if (!vector.saved_shapes) {
    // Keep the layer only if it still exists, is still a vector layer and holds at least one
    // shape. Otherwise cancel removes it, so an empty layer is not left behind.
    const bool keep = vector.layer < ctx.document.layers.size() && [&] {
      const auto* v = std::get_if<kyr_doc::Layer::Vector>(&ctx.document.layers[vector.layer].content);
      return v && !v->source.shapes.empty();
    }();
    if (!keep) {
      std::move(*this).cancel(ctx);
      return;
    }
    // The entry describes the way back: undoing an added layer means removing it.
    kyr_doc::history_push(ctx.history, std::string(title), kyr_doc::HistoryIcon::NewLayer,
                          kyr_doc::HistoryEntry{kyr_doc::HistoryEntry::RemoveLayer{vector.layer}});
    return;
  }
  const auto* mask = vector_mask(ctx.document, vector.layer);
  if (!mask || shapes_equal(mask->shapes.shapes, *vector.saved_shapes)) return;
  kyr_doc::history_push(ctx.history, std::string(title), kyr_doc::HistoryIcon::MaskEdit,
                        kyr_doc::HistoryEntry{kyr_doc::HistoryEntry::SetVectorMaskShapes{
                            kyr_content::VectorSource{std::move(*vector.saved_shapes)}, vector.layer, vector.transform}});
}

void ShapeEdit::cancel(ToolContext& ctx) && {
  if (auto* raster = std::get_if<Raster>(&kind_)) {
    // If the target has gone or changed size, the snapshot no longer fits it and nothing is
    // restored.
    if (kyr_core::Surface* target = raster_target(ctx.document, raster->snapshot)) {
      raster->snapshot.restore(*target, raster->touched);
      ctx.add_dirty(raster->touched);
    }
    return;
  }
  Vector& vector = std::get<Vector>(kind_);
  if (!vector.saved_shapes) {
    if (vector.layer < ctx.document.layers.size()) {
      ctx.document.layers.erase(ctx.document.layers.begin() + std::ptrdiff_t(vector.layer));
      // Select the layer below the removed one: removing index 3 selects 2, and removing index 0
      // stays at 0.
      ctx.layer = vector.layer == 0 ? 0 : vector.layer - 1;
    }
    ctx.add_dirty(whole(ctx.document));
    ctx.full_refresh = true;
    return;
  }
  if (vector.layer < ctx.document.layers.size() && ctx.document.layers[vector.layer].mask) {
    ctx.document.layers[vector.layer].mask->set_vector_shapes(
        kyr_content::VectorSource{std::move(*vector.saved_shapes)}, vector.transform);
  }
  ctx.add_dirty(whole(ctx.document));
}

}  // namespace kyr_tools
