#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "coverage.hpp"
#include "kyr_content/fonts.hpp"
#include "kyr_content/render.hpp"
#include "kyr_content/text_layout.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_content {

using kyr_core::AffineF32;
using kyr_core::Mask;
using kyr_core::RasterPath;
using kyr_core::RasterPathBuilder;
using kyr_core::RectI;
using kyr_core::Surface;

namespace {

// tan 14°: the slant of a synthetic oblique, whatever angle the run asks for.
constexpr double synthetic_slant = 0.2493280028431807;

// Collects the glyph outlines twice: mapped through the transform for the
// fill, and in source space for the strokes when those are wanted.
class GlyphPaths final : public GlyphOutlineSink {
 public:
  explicit GlyphPaths(const Affine& transform) : transform_(transform) {}

  // Where the next outline goes: its origin in source space, its slant, and
  // whether the source-space path takes it.
  void place(double gx, double gy, double slant, bool to_source) {
    gx_ = gx;
    gy_ = gy;
    slant_ = slant;
    to_source_ = to_source;
  }

  void move_to(double x, double y) override { move(glyph_point(x, y)); }
  void line_to(double x, double y) override { line(glyph_point(x, y)); }
  void quad_to(double cx, double cy, double x, double y) override {
    const Point c = glyph_point(cx, cy), p = glyph_point(x, y);
    curved_ = true;
    current_ = target_point(p);
    target_.quad_to(target_point(c), current_);
    if (to_source_) source_.quad_to(narrow(c), narrow(p));
  }
  void cubic_to(double c1x, double c1y, double c2x, double c2y, double x, double y) override {
    const Point c1 = glyph_point(c1x, c1y), c2 = glyph_point(c2x, c2y), p = glyph_point(x, y);
    curved_ = true;
    current_ = target_point(p);
    target_.cubic_to(target_point(c1), target_point(c2), current_);
    if (to_source_) source_.cubic_to(narrow(c1), narrow(c2), narrow(p));
  }
  void close() override {
    to(start_);
    target_.close();
    if (to_source_) source_.close();
  }

  // A rectangle in source space, wound top left, top right, bottom right, bottom left.
  void rectangle(double left, double top, double right, double bottom, bool to_source) {
    to_source_ = to_source;
    move({left, top});
    line({right, top});
    line({right, bottom});
    line({left, bottom});
    close();
  }

  // Each none when no drawable outline went in.
  std::optional<RasterPath> finish_target() { return std::move(target_).finish(); }
  std::optional<RasterPath> finish_source() { return std::move(source_).finish(); }

  // Every segment so far runs along an axis, closing ones included: the
  // rasteriser then takes another, box-based path to the pixels.
  bool rectilinear() const { return !curved_; }

 private:
  // Outline points have y up from the glyph origin.
  Point glyph_point(double px, double py) const { return {gx_ + px + slant_ * py, gy_ - py}; }
  kyr_core::PointF target_point(Point p) const { return narrow(transform_.map(p)); }

  void move(Point p) {
    to(start_);
    start_ = current_ = target_point(p);
    target_.move_to(current_);
    if (to_source_) source_.move_to(narrow(p));
  }
  void line(Point p) {
    const kyr_core::PointF q = target_point(p);
    to(q);
    target_.line_to(q);
    if (to_source_) source_.line_to(narrow(p));
  }
  // Notes a straight segment from the current point.
  void to(kyr_core::PointF q) {
    if (q.x != current_.x && q.y != current_.y) curved_ = true;
    current_ = q;
  }

  Affine transform_;
  RasterPathBuilder target_;
  RasterPathBuilder source_;
  double gx_ = 0, gy_ = 0, slant_ = 0;
  bool to_source_ = false;
  kyr_core::PointF start_, current_;
  bool curved_ = false;
};

// Raises every byte of into to the byte of from where that is larger, and
// keeps into's bounds tight.
void merge_max(Mask& into, const Mask& from) {
  const RectI b = from.bounds();
  if (b.is_empty()) return;
  const RectI window = RectI::united(into.bounds(), b);
  const std::uint32_t w = into.width();
  const std::span<std::uint8_t> dst = into.data_mut();
  const std::span<const std::uint8_t> src = from.data();
  kyr_core::parallel_rows(
      b.height, std::max<std::uint32_t>(1, (1u << 16) / b.width), [&](std::uint32_t begin, std::uint32_t end) {
        for (std::uint32_t r = begin; r < end; ++r) {
          const std::size_t at = (static_cast<std::size_t>(b.y) + r) * w + static_cast<std::size_t>(b.x);
          for (std::size_t i = at; i < at + b.width; ++i) dst[i] = std::max(dst[i], src[i]);
        }
      });
  into.set_bounds(kyr_core::tight_bounds(into.data(), w, into.height(), window));
}

// A glyph's control box in its own pixels, y up; left > right for a glyph without outline.
struct GlyphBox {
  double left = std::numeric_limits<double>::infinity(), bottom = left;
  double right = -left, top = -left;
};

class BoxSink final : public GlyphOutlineSink {
 public:
  void move_to(double x, double y) override { add(x, y); }
  void line_to(double x, double y) override { add(x, y); }
  void quad_to(double cx, double cy, double x, double y) override {
    add(cx, cy);
    add(x, y);
  }
  void cubic_to(double c1x, double c1y, double c2x, double c2y, double x, double y) override {
    add(c1x, c1y);
    add(c2x, c2y);
    add(x, y);
  }
  void close() override {}

  GlyphBox box;

 private:
  void add(double x, double y) {
    box = {std::min(box.left, x), std::min(box.bottom, y), std::max(box.right, x), std::max(box.top, y)};
  }
};

struct GlyphKey {
  std::uint64_t font = 0;
  std::uint64_t variations = 0;
  std::uint32_t face = 0;
  std::uint32_t glyph = 0;
  float size = 0;
  friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey& k) const {
    std::uint64_t h = k.font * 0x9E3779B97F4A7C15ull;
    for (std::uint64_t v : {k.variations, std::uint64_t{k.face}, std::uint64_t{k.glyph},
                            std::uint64_t{std::bit_cast<std::uint32_t>(k.size)}})
      h = (h ^ v) * 0x100000001B3ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Boxes are looked up for every glyph of a long text on each keystroke;
// reading the outlines again would cost more than drawing the changed lines.
const GlyphBox& glyph_box(const LayoutRun& run, std::uint32_t glyph) {
  thread_local std::unordered_map<GlyphKey, GlyphBox, GlyphKeyHash> cache;
  if (cache.size() > (1u << 16)) cache.clear();
  GlyphKey key{run.font ? run.font->id() : 0, 0, run.face_index, glyph, run.font_size};
  for (const FontVariation& v : run.variations)
    key.variations =
        (key.variations ^ (std::uint64_t{v.tag} << 32 | std::bit_cast<std::uint32_t>(v.value))) * 0x100000001B3ull;
  const auto [at, inserted] = cache.try_emplace(key);
  if (inserted) {
    BoxSink sink;
    if (glyph_outline(run, glyph, sink)) at->second = sink.box;
  }
  return at->second;
}

// A range of surface rows, as reals.
struct Rows {
  double top = std::numeric_limits<double>::infinity();
  double bottom = -top;

  bool empty() const { return !(bottom >= top); }
  void add(double y) {
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  void add(const Rows& r) {
    top = std::min(top, r.top);
    bottom = std::max(bottom, r.bottom);
  }
  // The rows a source-space rectangle covers through the transform, grown by reach.
  void add_rect(const Affine& t, double left, double top_y, double right, double bottom_y, double reach) {
    for (const Point p : {Point{left, top_y}, Point{right, top_y}, Point{right, bottom_y}, Point{left, bottom_y}}) {
      const double y = t.map(p).y;
      add(y - reach);
      add(y + reach);
    }
  }
};

// What the text is drawn from: the fill, the synthetic bold's stroke and the
// outline, each reaching out from the glyph outlines by at most its own width.
struct TextPaint {
  const TextSource& source;
  const TextLayout& text;
  const Affine& transform;
  double bold_width = 0;  // the widest synthetic bold of any run

  TextPaint(const TextSource& s, const TextLayout& t, const Affine& m) : source(s), text(t), transform(m) {
    for (const LayoutRun& run : text.layout.runs())
      if (run.synthetic_bold && run.glyph_end > run.glyph_begin)
        bold_width = std::max(bold_width, double{run.font_size} / 24);
  }

  // How far, in surface pixels, anything drawn reaches beyond the outlines,
  // with a pixel to spare for anti-aliasing.
  double reach() const {
    const Affine& m = transform;
    // At least the longest a unit vector can grow under the linear part.
    const double stretch = std::sqrt(m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d);
    double width = bold_width / 2;
    if (source.outline) {
      const double miter = source.outline->join == LineJoin::Miter ? std::max(source.outline->miter_limit, 1.0) : 1.0;
      width += std::max(source.outline->width, 0.0) * miter;
    }
    return width * stretch + 2;
  }

  // The rows the glyph may touch.
  Rows glyph_rows(const LayoutLine& line, const LayoutRun& run, const LayoutGlyph& glyph) const {
    Rows rows;
    const GlyphBox& b = glyph_box(run, glyph.id);
    if (!(b.right >= b.left)) return rows;
    const double slant = run.synthetic_slant ? synthetic_slant : 0;
    const double gx = double{glyph.x} + text.origin.x, gy = double{line.baseline} + double{glyph.y} + text.origin.y;
    rows.add_rect(transform, gx + b.left + std::min(slant * b.bottom, slant * b.top), gy - b.top,
                  gx + b.right + std::max(slant * b.bottom, slant * b.top), gy - b.bottom, reach());
    return rows;
  }

  // The underline bar of a run, in source space; none without one.
  std::optional<std::array<double, 4>> underline(const LayoutLine& line, const LayoutRun& run) const {
    // A run without advance (a lone line break) has no bar to draw.
    if (!run.underline || !(run.advance > 0)) return std::nullopt;
    const double left = double{run.x} + text.origin.x, right = left + double{run.advance};
    const double top = double{line.baseline} - double{run.underline_offset} + text.origin.y;
    return std::array<double, 4>{left, top, right, top + std::max(double{run.underline_size}, 1.0)};
  }

  Rows line_rows(const LayoutLine& line) const {
    Rows rows;
    const ParagraphLayout& layout = text.layout;
    for (std::uint32_t r = line.run_begin; r < line.run_end; ++r) {
      const LayoutRun& run = layout.runs()[r];
      for (std::uint32_t g = run.glyph_begin; g < run.glyph_end; ++g)
        rows.add(glyph_rows(line, run, layout.glyphs()[g]));
      if (const auto bar = underline(line, run))
        rows.add_rect(transform, (*bar)[0], (*bar)[1], (*bar)[2], (*bar)[3], reach());
    }
    return rows;
  }
};

Mask fill_rows(std::uint32_t width, std::uint32_t rows, std::uint32_t top, const RasterPath& path, bool antialias) {
  Mask mask(width, rows);
  const kyr_core::RectF b = path.bounds();
  if (!(b.width() > 0) || !(b.height() > 0) || width == 0 || rows == 0) return mask;
  const RectI window = kyr_core::fill_path(mask.data_mut(), width, rows, path, kyr_core::FillRule::NonZero, antialias,
                                           AffineF32{1, 0, 0, 1, 0, -static_cast<float>(top)});
  mask.set_bounds(kyr_core::tight_bounds(mask.data(), width, rows, window));
  return mask;
}

Mask stroke_rows(std::uint32_t width, std::uint32_t rows, const RasterPath& path, const kyr_core::RasterStroke& stroke,
                 bool antialias, const AffineF32& transform) {
  Mask mask(width, rows);
  const kyr_core::RectF b = path.bounds();
  if (width == 0 || rows == 0 || (!(b.width() > 0) && !(b.height() > 0))) return mask;
  const RectI window = kyr_core::stroke_path(mask.data_mut(), width, rows, path, stroke, antialias, transform);
  mask.set_bounds(kyr_core::tight_bounds(mask.data(), width, rows, window));
  return mask;
}

// Draws the surface's rows from `top` on, `rows` of them, as rasterize_text
// draws them. A band of rows takes only the glyphs and bars that reach into
// it: the rasteriser decides each row from the edges that pass through it,
// so the band's rows come out as in a whole drawing. False when the band
// cannot be drawn alike (its part of the outlines runs only along the axes,
// or the stroke's placement cannot be moved by whole rows exactly); the
// surface is then untouched.
bool draw_text_rows(Surface& surface, const TextPaint& paint, std::uint32_t top, std::uint32_t rows) {
  const TextSource& source = paint.source;
  const ParagraphLayout& layout = paint.text.layout;
  const std::uint32_t width = surface.width();
  const bool band = top != 0 || rows != surface.height();
  const double band_top = top, band_bottom = band_top + rows;
  const auto wanted = [&](const Rows& r) {
    return !band || (!r.empty() && r.bottom >= band_top && r.top <= band_bottom);
  };
  const double ox = paint.text.origin.x, oy = paint.text.origin.y;
  const bool outlined = source.outline.has_value();

  GlyphPaths paths(paint.transform);
  for (const LayoutLine& line : layout.lines()) {
    for (std::uint32_t r = line.run_begin; r < line.run_end; ++r) {
      const LayoutRun& run = layout.runs()[r];
      const double slant = run.synthetic_slant ? synthetic_slant : 0;
      for (std::uint32_t g = run.glyph_begin; g < run.glyph_end; ++g) {
        const LayoutGlyph& glyph = layout.glyphs()[g];
        if (band && !wanted(paint.glyph_rows(line, run, glyph))) continue;
        paths.place(double{glyph.x} + ox, double{line.baseline} + double{glyph.y} + oy, slant,
                    outlined || run.synthetic_bold);
        glyph_outline(run, glyph.id, paths);
      }
    }
  }
  for (const LayoutLine& line : layout.lines()) {
    for (std::uint32_t r = line.run_begin; r < line.run_end; ++r) {
      const auto bar = paint.underline(line, layout.runs()[r]);
      if (!bar) continue;
      if (band) {
        Rows rows_of_bar;
        rows_of_bar.add_rect(paint.transform, (*bar)[0], (*bar)[1], (*bar)[2], (*bar)[3], paint.reach());
        if (!wanted(rows_of_bar)) continue;
      }
      paths.rectangle((*bar)[0], (*bar)[1], (*bar)[2], (*bar)[3], outlined);
    }
  }

  AffineF32 stroke_transform = narrow(paint.transform);
  const double moved_f = double{stroke_transform.f} - band_top;
  stroke_transform.f = static_cast<float>(moved_f);
  if (band && (paths.rectilinear() || double{stroke_transform.f} != moved_f)) return false;

  const auto clear = [&] {
    if (!band) return;
    for (std::uint32_t y = top; y < top + rows; ++y) std::ranges::fill(surface.row_mut(y), kyr_core::ColorBgra{});
  };
  const std::optional<RasterPath> target = paths.finish_target();
  if (!target) {
    clear();
    return true;
  }
  const std::optional<RasterPath> source_path = paths.finish_source();

  Mask fill = fill_rows(width, rows, top, *target, source.antialias);
  if (paint.bold_width > 0 && source_path) {
    kyr_core::RasterStroke bold;
    bold.width = narrow(paint.bold_width);
    bold.miter_limit = 4;
    bold.cap = StrokeCap::Round;
    bold.join = LineJoin::Round;
    // Its own buffer: the rasteriser composites coverage over what a buffer
    // holds, and the thickening must only ever raise the fill's coverage.
    merge_max(fill, stroke_rows(width, rows, *source_path, bold, source.antialias, stroke_transform));
  }
  std::optional<Mask> outline;
  if (outlined && source.outline->width > 0 && source_path) {
    // Centred on the glyph edges: twice the width, so that the part outside
    // the glyphs is the width the user asked for.
    outline =
        stroke_rows(width, rows, *source_path, raster_stroke(*source.outline, 2), source.antialias, stroke_transform);
  }

  clear();
  if (outline) paint_coverage_rows(surface, *outline, source.outline->color, top);
  paint_coverage_rows(surface, fill, source.fill, top);
  return true;
}

bool same_run(const ParagraphLayout& la, const LayoutRun& a, const ParagraphLayout& lb, const LayoutRun& b) {
  if (a.font != b.font || a.face_index != b.face_index || a.variations != b.variations || a.font_size != b.font_size ||
      a.synthetic_bold != b.synthetic_bold || a.synthetic_slant != b.synthetic_slant || a.underline != b.underline ||
      a.glyph_end - a.glyph_begin != b.glyph_end - b.glyph_begin)
    return false;
  if (a.underline && (a.x != b.x || a.advance != b.advance || a.underline_offset != b.underline_offset ||
                      a.underline_size != b.underline_size))
    return false;
  for (std::uint32_t i = 0; i < a.glyph_end - a.glyph_begin; ++i) {
    const LayoutGlyph& ga = la.glyphs()[a.glyph_begin + i];
    const LayoutGlyph& gb = lb.glyphs()[b.glyph_begin + i];
    if (ga.id != gb.id || ga.x != gb.x || ga.y != gb.y) return false;
  }
  return true;
}

// The two lines put the same glyphs and bars in the same places.
bool same_line(const ParagraphLayout& la, const LayoutLine& a, const ParagraphLayout& lb, const LayoutLine& b) {
  if (a.baseline != b.baseline || a.run_end - a.run_begin != b.run_end - b.run_begin) return false;
  for (std::uint32_t i = 0; i < a.run_end - a.run_begin; ++i)
    if (!same_run(la, la.runs()[a.run_begin + i], lb, lb.runs()[b.run_begin + i])) return false;
  return true;
}

}  // namespace

Surface rasterize_text(const TextSource& source, const Affine& transform, std::uint32_t width, std::uint32_t height) {
  Surface surface(width, height);
  if (width == 0 || height == 0) return surface;
  const TextLayout text = layout_text(source);
  draw_text_rows(surface, TextPaint(source, text, transform), 0, height);
  return surface;
}

std::optional<RectI> redraw_text_change(Surface& surface, const TextSource& source, const TextLayout& before,
                                        const TextLayout& after, const Affine& transform) {
  const ParagraphLayout& a = before.layout;
  const ParagraphLayout& b = after.layout;
  const std::size_t na = a.lines().size(), nb = b.lines().size();
  // Lines that draw the same from the top and from the bottom stay; what lies
  // between changed, in the old layout and in the new one.
  std::size_t first = 0;
  while (first < std::min(na, nb) && same_line(a, a.lines()[first], b, b.lines()[first])) ++first;
  std::size_t last = 0;
  while (last < std::min(na, nb) - first && same_line(a, a.lines()[na - 1 - last], b, b.lines()[nb - 1 - last])) ++last;
  const TextPaint old_paint(source, before, transform), new_paint(source, after, transform);
  if (old_paint.bold_width != new_paint.bold_width) return std::nullopt;
  Rows changed;
  for (std::size_t i = first; i < na - last; ++i) changed.add(old_paint.line_rows(a.lines()[i]));
  for (std::size_t i = first; i < nb - last; ++i) changed.add(new_paint.line_rows(b.lines()[i]));
  if (changed.empty() || surface.width() == 0) return RectI{};
  const double height = surface.height();
  const double top = std::clamp(std::floor(changed.top), 0.0, height);
  const double bottom = std::clamp(std::ceil(changed.bottom), 0.0, height);
  if (!(bottom > top)) return RectI{};
  const auto y = static_cast<std::uint32_t>(top), rows = static_cast<std::uint32_t>(bottom - top);
  if (!draw_text_rows(surface, new_paint, y, rows)) return std::nullopt;
  return RectI{0, static_cast<std::int32_t>(y), surface.width(), rows};
}

}  // namespace kyr_content
