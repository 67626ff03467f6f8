#include <algorithm>
#include <optional>

#include "coverage.hpp"
#include "kyr_content/render.hpp"
#include "kyr_content/text_layout.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_content {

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
    target_.quad_to(target_point(c), target_point(p));
    if (to_source_) source_.quad_to(narrow(c), narrow(p));
  }
  void cubic_to(double c1x, double c1y, double c2x, double c2y, double x, double y) override {
    const Point c1 = glyph_point(c1x, c1y), c2 = glyph_point(c2x, c2y), p = glyph_point(x, y);
    target_.cubic_to(target_point(c1), target_point(c2), target_point(p));
    if (to_source_) source_.cubic_to(narrow(c1), narrow(c2), narrow(p));
  }
  void close() override {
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

 private:
  // Outline points have y up from the glyph origin.
  Point glyph_point(double px, double py) const { return {gx_ + px + slant_ * py, gy_ - py}; }
  kyr_core::PointF target_point(Point p) const { return narrow(transform_.map(p)); }

  void move(Point p) {
    target_.move_to(target_point(p));
    if (to_source_) source_.move_to(narrow(p));
  }
  void line(Point p) {
    target_.line_to(target_point(p));
    if (to_source_) source_.line_to(narrow(p));
  }

  Affine transform_;
  RasterPathBuilder target_;
  RasterPathBuilder source_;
  double gx_ = 0, gy_ = 0, slant_ = 0;
  bool to_source_ = false;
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

}  // namespace

Surface rasterize_text(const TextSource& source, const Affine& transform, std::uint32_t width, std::uint32_t height) {
  Surface surface(width, height);
  if (width == 0 || height == 0) return surface;
  const TextLayout text = layout_text(source);
  const ParagraphLayout& layout = text.layout;
  const double ox = text.origin.x, oy = text.origin.y;
  const bool outlined = source.outline.has_value();

  GlyphPaths paths(transform);
  double bold_width = 0;
  for (const LayoutLine& line : layout.lines()) {
    for (std::uint32_t r = line.run_begin; r < line.run_end; ++r) {
      const LayoutRun& run = layout.runs()[r];
      const double slant = run.synthetic_slant ? synthetic_slant : 0;
      for (std::uint32_t g = run.glyph_begin; g < run.glyph_end; ++g) {
        const LayoutGlyph& glyph = layout.glyphs()[g];
        paths.place(double{glyph.x} + ox, double{line.baseline} + double{glyph.y} + oy, slant,
                    outlined || run.synthetic_bold);
        glyph_outline(run, glyph.id, paths);
      }
      if (run.synthetic_bold && run.glyph_end > run.glyph_begin)
        bold_width = std::max(bold_width, double{run.font_size} / 24);
    }
  }
  for (const LayoutLine& line : layout.lines()) {
    for (std::uint32_t r = line.run_begin; r < line.run_end; ++r) {
      const LayoutRun& run = layout.runs()[r];
      // A run without advance (a lone line break) has no bar to draw.
      if (!run.underline || !(run.advance > 0)) continue;
      const double left = double{run.x} + ox, right = left + double{run.advance};
      const double top = double{line.baseline} - double{run.underline_offset} + oy;
      const double bottom = top + std::max(double{run.underline_size}, 1.0);
      paths.rectangle(left, top, right, bottom, outlined);
    }
  }

  const std::optional<RasterPath> target = paths.finish_target();
  if (!target) return surface;
  const std::optional<RasterPath> source_path = paths.finish_source();

  Mask fill = Mask::from_path(width, height, *target, source.antialias);
  if (bold_width > 0 && source_path) {
    kyr_core::RasterStroke bold;
    bold.width = narrow(bold_width);
    bold.miter_limit = 4;
    bold.cap = StrokeCap::Round;
    bold.join = LineJoin::Round;
    // Its own buffer: the rasteriser composites coverage over what a buffer
    // holds, and the thickening must only ever raise the fill's coverage.
    merge_max(fill, stroke_coverage(width, height, *source_path, bold, source.antialias, transform));
  }
  std::optional<Mask> outline;
  if (outlined && source.outline->width > 0 && source_path) {
    // Centred on the glyph edges: twice the width, so that the part outside
    // the glyphs is the width the user asked for.
    outline =
        stroke_coverage(width, height, *source_path, raster_stroke(*source.outline, 2), source.antialias, transform);
  }

  if (outline) paint_coverage(surface, *outline, source.outline->color);
  paint_coverage(surface, fill, source.fill);
  return surface;
}

}  // namespace kyr_content
