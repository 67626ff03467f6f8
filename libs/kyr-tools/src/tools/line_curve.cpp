// A line through four control points. The creating drag lays them evenly on
// a straight line; afterwards they stay editable as handles and bend the line
// into a Catmull-Rom curve, until the next line, Enter or a tool switch
// records it. Drawn through a shape edit, in pixels or as a vector shape.
#include <algorithm>
#include <array>
#include <cmath>

#include "kyr_core/smoothing.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/shape_edit.hpp"
#include "tools/factories.hpp"

namespace kyr_tools {

using kyr_core::ColorBgra;
using kyr_core::CoveragePatch;
using kyr_core::PointF;
using kyr_core::RasterPath;
using kyr_core::RectI;

namespace {

// Also the name under which the finished line is recorded, since begin and commit both receive it.
constexpr std::string_view title = "Line/Curve";
// Lies outside the 0 and 1 that press stores for primary and secondary, so draw can tell that no
// line is open.
constexpr std::uint8_t no_line = 2;

PointF operator+(PointF a, PointF b) { return {a.x + b.x, a.y + b.y}; }
PointF operator-(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
PointF operator*(float k, PointF a) { return {k * a.x, k * a.y}; }
float length(PointF a) { return std::hypot(a.x, a.y); }

// p, turned around the reference to the nearest multiple of 15° at the same distance.
PointF snap_15(PointF reference, PointF p) {
  constexpr float step = 0.2617994f;
  const PointF d = p - reference;
  // An offset of (10, 3) lies at 16.7°, rounds to one step and becomes 15° at the same length
  // 10.44, about (10.08, 2.70). A zero offset has length 0 and gives the reference itself.
  const float angle = std::round(std::atan2(d.y, d.x) / step) * step;
  return reference + length(d) * PointF{std::cos(angle), std::sin(angle)};
}

// Drops `trim` of length from the end of the polyline.
void trim_end(std::vector<PointF>& line, float trim) {
  float rest = trim;
  // With points at x = 0, 10 and 14 and a trim of 6, the last segment (4) is dropped whole, then
  // the 10 long one is cut by the remaining 2, ending at x = 8. A trim as long as the line leaves
  // a single point.
  while (rest > 0 && line.size() >= 2) {
    const PointF prev = line[line.size() - 2];
    PointF& last = line.back();
    const float l = length(last - prev);
    if (l <= rest) {
      rest -= l;
      line.pop_back();
    } else {
      last = prev + ((l - rest) / l) * (last - prev);
      break;
    }
  }
}

// The per-pixel maximum of the patches over the union of their rectangles.
CoveragePatch merge_max(std::span<const CoveragePatch> patches) {
  RectI u{};
  for (const CoveragePatch& p : patches)
    if (!p.is_empty()) u = RectI::united(u, {p.x, p.y, p.width, p.height});
  if (u.is_empty()) return {};
  // The buffer starts at zero, so pixels that no patch covers stay uncovered.
  CoveragePatch out{kyr_core::PixelBuffer<std::uint8_t>(std::size_t{u.width} * u.height, 0), u.x, u.y, u.width,
                    u.height};
  for (const CoveragePatch& p : patches)
    for (std::uint32_t y = 0; y < p.height; ++y) {
      const std::uint8_t* src = p.data.data() + std::size_t{y} * p.width;
      // Shifts from patch to union coordinates: a patch at (12, 23) in a union starting at (10,
      // 20) writes its first row to row 3, column 2.
      std::uint8_t* dst = out.data.data() + std::size_t(p.y - u.y + std::int32_t(y)) * u.width + std::size_t(p.x - u.x);
      for (std::uint32_t x = 0; x < p.width; ++x) dst[x] = std::max(dst[x], src[x]);
    }
  return out;
}

bool is_arrow(LineCap cap) { return cap == LineCap::Arrow || cap == LineCap::ArrowFilled; }

// One line lives from the press that creates it, through any number of handle drags, until commit,
// cancel or reset. edit_ and points_ are filled together in press and emptied together, so handles
// exist only while an edit is open.
class LineCurveTool final : public Tool {
 public:
  void press(ToolContext& ctx, const ToolInput& input) override {
    for (std::size_t i = 0; i < points_.size(); ++i) {
      // The first handle in range wins, so where handles overlap the lower index is grabbed.
      // Returning here keeps the open edit, and the next drag reshapes the same line.
      if (length(points_[i] - input.position) <= input.handle_radius) {
        dragged_ = i;
        return;
      }
    }
    // The previous line has to be recorded before a new edit begins. commit also clears the
    // points, so if begin fails the following drag and release find nothing to work on.
    commit(ctx);
    edit_ = ShapeEdit::begin(ctx, title);
    if (!edit_) return;
    // Only the choice of colour slot is kept; draw reads the colour itself from the environment,
    // so a colour changed later still applies to the open line.
    secondary_ = input.secondary ? 1 : 0;
    points_.assign(4, input.position);
  }

  void drag(ToolContext& ctx, const ToolInput& input) override {
    if (dragged_) {
      const std::size_t i = *dragged_;
      // Shift snaps around the neighbouring handle: the previous one, or handle 1 for the first,
      // which has none before it.
      const PointF reference = points_[i == 0 ? 1 : i - 1];
      points_[i] = input.shift ? snap_15(reference, input.position) : input.position;
    } else if (edit_ && !points_.empty()) {
      const PointF p0 = points_[0];
      const PointF end = input.shift ? snap_15(p0, input.position) : input.position;
      const std::size_t n = points_.size();
      // Spaces the points by thirds: a drag from x = 0 to x = 30 puts them at 0, 10, 20 and 30.
      for (std::size_t k = 0; k < n; ++k) points_[k] = p0 + (float(k) / float(n - 1)) * (end - p0);
    }
    draw(ctx);
  }

  void release(ToolContext& ctx, const ToolInput& input) override {
    // Takes in the final position first, so the comparison of the ends below sees where the
    // pointer was let go.
    drag(ctx, input);
    dragged_.reset();
    // With the ends apart the edit stays open and the handles remain for further drags.
    if (!points_.empty() && points_.front() != points_.back()) return;
    // A click, or a handle dropped onto the other end: no line.
    if (edit_) {
      ShapeEdit edit = std::move(*edit_);
      edit_.reset();
      if (edit.is_raster())
        edit.paint_raster(ctx, {}, ctx.env.alpha_blending);
      else
        std::move(edit).cancel(ctx);
    }
    close();
  }

  void commit(ToolContext& ctx) override {
    if (edit_) {
      ShapeEdit edit = std::move(*edit_);
      // A moved-from optional still holds a value, so without this reset key would go on reporting
      // an open edit.
      edit_.reset();
      std::move(edit).commit(ctx, title);
    }
    close();
  }

  void cancel(ToolContext& ctx) override {
    if (edit_) {
      ShapeEdit edit = std::move(*edit_);
      edit_.reset();
      std::move(edit).cancel(ctx);
    }
    close();
  }

  void reset() override {
    // There is no context here to commit or cancel with, so the edit is simply dropped.
    edit_.reset();
    close();
  }

  void options_changed(ToolContext& ctx) override {
    if (edit_) draw(ctx);
  }

  bool key(ToolContext& ctx, ToolKey key) override {
    return commit_or_cancel_on_key(*this, ctx, key, edit_.has_value());
  }

  bool key_with_modifiers(ToolContext& ctx, ToolKey key, KeyModifiers /*modifiers*/) override {
    return this->key(ctx, key);
  }

  std::vector<OverlayShape> overlay(const kyr_doc::Document& /*document*/) const override {
    std::vector<OverlayShape> out;
    for (const PointF p : points_) out.emplace_back(OverlayShape::Handle{p});
    return out;
  }

  CursorHint cursor_hint() const override { return dragged_ ? CursorHint::Move : CursorHint::Crosshair; }
  // Stays true between gestures as well, as long as the line can still be edited.
  bool is_busy() const override { return !points_.empty() || dragged_.has_value(); }

 private:
  // Leaves edit_ alone: callers must have finished or dropped it already.
  void close() {
    points_.clear();
    dragged_.reset();
    secondary_ = no_line;
  }

  void draw(ToolContext& ctx) {
    if (!edit_ || secondary_ == no_line || points_.size() < 2) return;
    const Environment& env = ctx.env;
    const ColorBgra color = secondary_ ? env.secondary : env.primary;
    const float w = env.pen_width;
    // points_ holds either no points or four, so the size check above is enough for these indices.
    const std::array<PointF, 4> p{points_[0], points_[1], points_[2], points_[3]};

    if (!edit_->is_raster()) {
      const std::optional<RasterPath> path = kyr_core::smooth_path(p);
      if (!path) return;
      kyr_content::Shape shape;
      shape.path = path_elements(*path);
      shape.antialias = env.antialiasing;
      shape.stroke = kyr_content::StrokeStyle{
          color, w, kyr_core::LineJoin::Miter,
          env.start_cap == LineCap::Rounded ? kyr_core::LineCap::Round : kyr_core::LineCap::Butt, 4.0,
          dash_lengths(env.dash, w)};
      edit_->apply_vector(ctx, std::span(&shape, 1));
      return;
    }

    // The centripetal Catmull-Rom segments, phantom points beyond the ends.
    std::array<kyr_core::CubicControls, 3> controls;
    for (std::size_t k = 0; k < 3; ++k) {
      // Mirrors the neighbour through the end point: p0 = (0, 0) and p1 = (10, 0) give (-10, 0),
      // so the curve leaves the end heading for its neighbour.
      const PointF prev = k == 0 ? 2.0f * p[0] - p[1] : p[k - 1];
      const PointF next = k == 2 ? 2.0f * p[3] - p[2] : p[k + 2];
      controls[k] = kyr_core::catmull_rom_controls(prev, p[k], p[k + 1], next);
    }
    // The shaft stops one pen width short of an arrow tip, otherwise its wide end would show
    // beyond the point of the head.
    float t_start = is_arrow(env.start_cap) ? w : 0;
    float t_end = is_arrow(env.end_cap) ? w : 0;
    std::optional<RasterPath> path;
    if (t_start > 0 || t_end > 0) {
      std::vector<PointF> line{p[0]};
      for (std::size_t k = 0; k < 3; ++k) kyr_core::flatten_cubic(p[k], controls[k].c1, controls[k].c2, p[k + 1], line);
      float total = 0;
      for (std::size_t i = 1; i < line.size(); ++i) total += length(line[i] - line[i - 1]);
      // At least a third of the curve must survive. With w = 6, arrows at both ends and a length
      // of 9, the 12 to trim is scaled to 6, so each end loses 3 and 3 remain.
      if (t_start + t_end > 2 * total / 3) {
        const float scale = (2 * total / 3) / std::max(t_start + t_end, 1e-6f);
        t_start *= scale;
        t_end *= scale;
      }
      trim_end(line, t_end);
      // trim_end works only on the back, so the line is turned round to shorten its start and then
      // turned back.
      std::ranges::reverse(line);
      trim_end(line, t_start);
      std::ranges::reverse(line);
      path = kyr_core::polyline_path(line, false);
    } else {
      path = kyr_core::smooth_path(p);
    }
    if (!path) return;

    const RectI clip{0, 0, ctx.document.width, ctx.document.height};
    std::vector<CoveragePatch> parts;
    parts.push_back(kyr_core::stroke_path_coverage(*path, shape_raster_stroke(w, env.dash), env.antialiasing, clip));
    const auto cap = [&](LineCap kind, PointF tip, PointF control, PointF neighbour) {
      // A control point lying on the tip gives no direction, so the neighbouring handle stands in
      // for it.
      const PointF r = length(control - tip) > 0.001f ? control : neighbour;
      // Unit vector pointing outwards along the line. If both candidates coincide with the tip,
      // the lower bound avoids a division by zero and the wings collapse onto the tip.
      const PointF u = (1.0f / std::max(length(tip - r), 0.001f)) * (tip - r);
      const float head = 2 * w + 5;
      const auto rotated = [](PointF v, float a) {
        return PointF{v.x * std::cos(a) - v.y * std::sin(a), v.x * std::sin(a) + v.y * std::cos(a)};
      };
      // The wings run back from the tip at 0.5 radians to either side. With w = 3 the head is 11
      // long; a tip at (100, 50) facing right gets wings at about (90.35, 44.73) and (90.35,
      // 55.27).
      const std::array<PointF, 3> wings{tip - head * rotated(u, 0.5f), tip, tip - head * rotated(u, -0.5f)};
      std::optional<RasterPath> shape;
      switch (kind) {
        case LineCap::Flat: return;
        case LineCap::Arrow:
          if ((shape = kyr_core::polyline_path(wings, false)))
            parts.push_back(kyr_core::stroke_path_coverage(
                *shape, {w, 4, kyr_core::LineCap::Round, kyr_core::LineJoin::Round, std::nullopt}, env.antialiasing,
                clip));
          return;
        case LineCap::ArrowFilled:
          if ((shape = kyr_core::polyline_path(wings, true)))
            parts.push_back(kyr_core::fill_path_coverage(*shape, env.antialiasing, clip));
          return;
        case LineCap::Rounded: {
          // A box of side w centred on the tip: w = 6 at (20, 20) spans (17, 17) to (23, 23).
          const std::array<PointF, 2> box{tip - PointF{w / 2, w / 2}, tip + PointF{w / 2, w / 2}};
          if ((shape = shape_path(2, box, false)))
            parts.push_back(kyr_core::fill_path_coverage(*shape, env.antialiasing, clip));
          return;
        }
      }
    };
    cap(env.start_cap, p[0], controls[0].c1, p[1]);
    cap(env.end_cap, p[3], controls[2].c2, p[2]);
    // Stroke and caps are merged into one coverage and painted once; painted separately, a
    // translucent colour would come out darker where they overlap.
    const ShapePaint paint{merge_max(parts), PaintMode::Paint{color}};
    edit_->paint_raster(ctx, std::span(&paint, 1), env.alpha_blending);
  }

  // Index of the handle being moved; empty during the creating drag, which is how drag tells the
  // two apart.
  std::optional<std::size_t> dragged_;
  std::optional<ShapeEdit> edit_;
  std::vector<PointF> points_;
  std::uint8_t secondary_ = no_line;
};

}  // namespace

std::unique_ptr<Tool> make_line_curve_tool() { return std::make_unique<LineCurveTool>(); }

}  // namespace kyr_tools
