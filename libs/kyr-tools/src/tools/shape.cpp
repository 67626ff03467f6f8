// Rectangle, Rounded Rectangle, Ellipse and Freeform Shape: one tool object per
// kind. A press starts a shape edit, every drag sample draws the shape again
// from the gesture's points and the settings, and the release records it.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "kyr_core/smoothing.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/shape_edit.hpp"
#include "tools/factories.hpp"

namespace kyr_tools {

using kyr_core::ColorBgra;
using kyr_core::PointF;
using kyr_core::RasterPath;
using kyr_core::RasterPathBuilder;

namespace {

// Turns a gesture's points into a path and draws it into the document as a vector shape or as
// raster coverage. shape_path does the geometry, ShapeTool holds the gesture, and its ShapeEdit
// holds the change to the document until it is committed or cancelled. Each drag sample, and each
// settings change during an edit, goes through update, which rebuilds the path from points_ and
// hands the result to the edit. The enum's values also index shape_titles, so the two must keep
// the same order.
enum class ShapeKind : std::uint8_t { Rectangle = 0, RoundedRectangle = 1, Ellipse = 2, Freeform = 3 };

constexpr std::array<std::string_view, 4> shape_titles{"Rectangle", "Rounded Rectangle", "Ellipse", "Freeform Shape"};

// The weighted mean of two points, used to halve a conic: x values 0 and 8 with weights 1 and 3
// give 6.
PointF lerp_mid(PointF a, PointF b, float wa, float wb) {
  return {(a.x * wa + b.x * wb) / (wa + wb), (a.y * wa + b.y * wb) / (wa + wb)};
}

// The conic (p0, p1, p2) of weight w as quadratic segments within 0.25 px,
// halving it as often as the error estimate asks.
void conic_to(RasterPathBuilder& b, PointF p0, PointF p1, PointF p2, float w, int depth = 0) {
  const float a = w - 1;
  const float k = a / (4 * (2 + a));
  const float ex = p0.x - 2 * p1.x + p2.x;
  const float ey = p0.y - 2 * p1.y + p2.y;
  // For a quarter circle of radius 100 the estimate is about 6.07 px, then 0.31, then 0.02, so it
  // is halved twice and drawn as four quadratics. The depth limit caps one conic at 256 segments
  // and ends the recursion when the estimate is NaN.
  if (depth >= 8 || std::abs(k) * std::hypot(ex, ey) <= 0.25f) {
    b.quad_to(p1, p2);
    return;
  }
  const PointF left = lerp_mid(p0, p1, 1, w);
  const PointF right = lerp_mid(p1, p2, w, 1);
  const PointF mid{(p0.x + 2 * w * p1.x + p2.x) / (2 * (1 + w)), (p0.y + 2 * w * p1.y + p2.y) / (2 * (1 + w))};
  // Both halves get this weight, which tends to 1, where a conic is a plain quadratic: 0.7071
  // becomes 0.9239.
  const float half = std::sqrt((1 + w) / 2);
  conic_to(b, p0, left, mid, half, depth + 1);
  conic_to(b, mid, right, p2, half, depth + 1);
}

}  // namespace

// The path of a shape kind over the gesture's points; none for an unusable box.
std::optional<RasterPath> shape_path(std::uint8_t kind, std::span<const PointF> points, bool shift) {
  if (points.empty()) return std::nullopt;
  // Freeform uses the points as they were drawn, so shift and the box checks below don't apply to
  // it.
  if (static_cast<ShapeKind>(kind) == ShapeKind::Freeform) return kyr_core::polyline_path(points, true);
  float x0 = points.front().x;
  float y0 = points.front().y;
  float x1 = points.back().x;
  float y1 = points.back().y;
  if (shift) {
    // The press point stays and the end moves out to the longer side: from (10, 10) to (40, 22), s
    // is 30 and the end becomes (40, 40).
    const float s = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    x1 = x1 - x0 < 0 ? x0 - s : x0 + s;
    y1 = y1 - y0 < 0 ? y0 - s : y0 + s;
  }
  const float left = std::min(x0, x1);
  const float right = std::max(x0, x1);
  const float top = std::min(y0, y1);
  const float bottom = std::max(y0, y1);
  // The sizes are compared in double because two finite floats can lie further apart than a float
  // can hold, such as -3e38 and 3e38.
  constexpr double largest = std::numeric_limits<float>::max();
  if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) || !std::isfinite(bottom) ||
      !(double(right) - left < largest) || !(double(bottom) - top < largest))
    return std::nullopt;

  RasterPathBuilder b;
  const ShapeKind k = static_cast<ShapeKind>(kind);
  // At most 20 px and at most half the shorter side, so the corners can't overlap: a box of 100 by
  // 30 gets 15. A box with no width or height gets 0 and is drawn as a plain rectangle.
  const float r = k == ShapeKind::RoundedRectangle
                      ? std::max(0.0f, std::min({20.0f, (right - left) / 2, (bottom - top) / 2}))
                      : 0.0f;
  if (k == ShapeKind::Ellipse) {
    const float cx = (left + right) / 2;
    const float cy = (top + bottom) / 2;
    // The cosine of 45 degrees, the weight at which a conic over a square corner is an exact
    // quarter circle. Four of them, one per corner of the box, make the ellipse.
    const float w = std::numbers::sqrt2_v<float> / 2;
    b.move_to({right, cy});
    conic_to(b, {right, cy}, {right, bottom}, {cx, bottom}, w);
    conic_to(b, {cx, bottom}, {left, bottom}, {left, cy}, w);
    conic_to(b, {left, cy}, {left, top}, {cx, top}, w);
    conic_to(b, {cx, top}, {right, top}, {right, cy}, w);
  } else if (r > 0) {
    // The distance of the control points from the ends of a corner arc: for r 20, c is about
    // 11.05.
    const float c = r * 0.5522848f;
    b.move_to({left + r, top});
    b.line_to({right - r, top});
    b.cubic_to({right - r + c, top}, {right, top + r - c}, {right, top + r});
    b.line_to({right, bottom - r});
    b.cubic_to({right, bottom - r + c}, {right - r + c, bottom}, {right - r, bottom});
    b.line_to({left + r, bottom});
    b.cubic_to({left + r - c, bottom}, {left, bottom - r + c}, {left, bottom - r});
    b.line_to({left, top + r});
    b.cubic_to({left, top + r - c}, {left + r - c, top}, {left + r, top});
  } else {
    b.move_to({left, top});
    b.line_to({right, top});
    b.line_to({right, bottom});
    b.line_to({left, bottom});
  }
  b.close();
  return std::move(b).finish();
}

namespace {

class ShapeTool final : public Tool {
 public:
  explicit ShapeTool(std::uint8_t kind) : kind_(kind) {}

  void press(ToolContext& ctx, const ToolInput& input) override {
    // A shape still held would otherwise stay in the document with no history step.
    commit(ctx);
    secondary_ = input.secondary;
    shift_ = input.shift;
    points_ = {input.position};
    edit_ = ShapeEdit::begin(ctx, title());
  }

  void drag(ToolContext& ctx, const ToolInput& input) override {
    // Samples that arrive when no edit is open, for instance after a cancel during the gesture,
    // are dropped.
    if (!edit_) return;
    shift_ = input.shift;
    // The box kinds keep the press point and the newest sample; freeform keeps the whole trail.
    if (static_cast<ShapeKind>(kind_) != ShapeKind::Freeform) points_.resize(1);
    points_.push_back(input.position);
    update(ctx);
  }

  void release(ToolContext& ctx, const ToolInput& input) override {
    if (edit_) {
      // The release position counts as a last sample, so a click without a drag still runs one
      // update before the commit.
      drag(ctx, input);
      commit(ctx);
    }
    points_.clear();
  }

  void commit(ToolContext& ctx) override {
    if (!edit_) return;
    ShapeEdit edit = std::move(*edit_);
    // A moved-from optional still holds a value, so without the reset is_busy would go on
    // reporting an edit and a second commit would reuse the emptied one.
    edit_.reset();
    std::move(edit).commit(ctx, title());
  }

  void cancel(ToolContext& ctx) override {
    points_.clear();
    if (!edit_) return;
    ShapeEdit edit = std::move(*edit_);
    edit_.reset();
    std::move(edit).cancel(ctx);
  }

  void options_changed(ToolContext& ctx) override {
    if (edit_) update(ctx);
  }

  void reset() override {
    edit_.reset();
    points_.clear();
  }

  bool key(ToolContext& ctx, ToolKey key) override {
    return commit_or_cancel_on_key(*this, ctx, key, edit_.has_value());
  }

  bool key_with_modifiers(ToolContext& ctx, ToolKey key, KeyModifiers /*modifiers*/) override {
    return this->key(ctx, key);
  }

  bool is_busy() const override { return edit_.has_value(); }

 private:
  std::string_view title() const { return shape_titles[kind_]; }

  void update(ToolContext& ctx) {
    const Environment& env = ctx.env;
    const ColorBgra a = secondary_ ? env.secondary : env.primary;
    const ColorBgra b = secondary_ ? env.primary : env.secondary;
    const std::optional<RasterPath> path = shape_path(kind_, points_, shift_);
    const bool interior = env.shape_draw_type != ShapeDrawType::Outline;
    const bool outline = env.shape_draw_type != ShapeDrawType::Interior;
    // With Both, the outline takes a and the interior b; drawn alone, either takes a.
    const ColorBgra fill_color = env.shape_draw_type == ShapeDrawType::Both ? b : a;
    if (!edit_->is_raster()) {
      std::vector<kyr_content::Shape> shapes;
      if (path) {
        kyr_content::Shape shape;
        shape.path = path_elements(*path);
        if (interior) shape.fill = kyr_content::Fill{fill_color, kyr_core::FillRule::NonZero};
        if (outline)
          shape.stroke = kyr_content::StrokeStyle{a, env.pen_width, kyr_core::LineJoin::Miter, kyr_core::LineCap::Butt,
                                                  4.0, dash_lengths(env.dash, env.pen_width)};
        shape.antialias = env.antialiasing;
        shapes.push_back(std::move(shape));
      }
      // Without a usable path the list is empty, and the call is still made so that the edit
      // learns there is nothing to show. The raster branch does the same with paints.
      edit_->apply_vector(ctx, shapes);
      return;
    }
    std::vector<ShapePaint> paints;
    if (path) {
      const kyr_core::RectI clip{0, 0, ctx.document.width, ctx.document.height};
      if (interior) {
        // The hatch's second colour is whichever of the two the fill did not take: with Both the
        // fill is b and this is a.
        const ColorBgra other = fill_color == a ? b : a;
        PaintMode mode = env.brush.is_solid() ? PaintMode(PaintMode::Paint{fill_color})
                                              : PaintMode(PaintMode::Hatch{fill_color, other, env.brush.hatch->index});
        paints.push_back({kyr_core::fill_path_coverage(*path, env.antialiasing, clip), std::move(mode)});
      }
      // Added after the interior, and in plain colour a even when the brush is a hatch.
      if (outline)
        paints.push_back({kyr_core::stroke_path_coverage(*path, shape_raster_stroke(env.pen_width, env.dash),
                                                         env.antialiasing, clip),
                          PaintMode::Paint{a}});
    }
    edit_->paint_raster(ctx, paints, env.alpha_blending);
  }

  // Indexes shape_titles, so it must be below 4.
  std::uint8_t kind_;
  std::optional<ShapeEdit> edit_;
  std::vector<PointF> points_;
  bool secondary_ = false;
  bool shift_ = false;
};

}  // namespace

std::unique_ptr<Tool> make_shape_tool(std::uint8_t shape) { return std::make_unique<ShapeTool>(shape); }

}  // namespace kyr_tools
