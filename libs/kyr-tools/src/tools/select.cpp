// Rectangle Select, Ellipse Select and Lasso Select: one object with a shape
// byte. Nothing changes in the document before release.
#include <cmath>
#include <numbers>
#include <vector>

#include "kyr_core/raster.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/selection_tools.hpp"
#include "tools/factories.hpp"

namespace kyr_tools {

using kyr_core::Mask;
using kyr_core::PointF;

namespace {

// Collects pointer samples in points_ and turns them into a selection mask when the pointer is
// released. A press fixes the combine and draw modes, extend keeps the points up to date, and
// release builds the mask and passes it to combine_selection, which merges it with the document's
// selection and records the step. The overlay and the mask both take their box from
// selection_rect, so preview and result follow the same constraints. A gesture is in progress
// exactly while points_ is not empty.
constexpr std::uint8_t rectangle = 0;
constexpr std::uint8_t ellipse = 1;

// Indexed by the shape byte, so the order must follow the constants above, with 2 for the lasso.
constexpr std::string_view select_titles[] = {"Rectangle Select", "Ellipse Select", "Lasso Select"};

std::optional<Mask> ellipse_mask(std::uint32_t width, std::uint32_t height, const std::array<float, 4>& box,
                                 bool antialias) {
  const auto [x0, y0, x1, y1] = box;
  // A non-finite or inverted box gives a new mask with no path drawn into it.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) || x1 < x0 || y1 < y0)
    return Mask(width, height);
  // Four cubic quarter arcs.
  const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
  // Each control point lies k radii along the tangent from the end of its arc: with rx 100, the
  // handles at the top and bottom sit about 55.2 px either side of cx.
  constexpr float k = 0.5522847498f;
  kyr_core::RasterPathBuilder builder;
  builder.move_to({x1, cy});
  builder.cubic_to({x1, cy + k * ry}, {cx + k * rx, y1}, {cx, y1});
  builder.cubic_to({cx - k * rx, y1}, {x0, cy + k * ry}, {x0, cy});
  builder.cubic_to({x0, cy - k * ry}, {cx - k * rx, y0}, {cx, y0});
  builder.cubic_to({cx + k * rx, y0}, {x1, cy - k * ry}, {x1, cy});
  builder.close();
  const std::optional<kyr_core::RasterPath> path = std::move(builder).finish();
  if (!path) return Mask(width, height);
  return Mask::from_path(width, height, *path, antialias);
}

class SelectTool final : public Tool {
 public:
  explicit SelectTool(std::uint8_t shape) : shape_(shape) {}

  void press(ToolContext& ctx, const ToolInput& input) override {
    combine_ = gesture_combine_mode(input, ctx.env.combine_mode);
    // Held from the press on, so changing the draw mode during a drag has no effect on that
    // gesture. Antialiasing, by contrast, is read at release.
    draw_mode_ = ctx.env.selection_draw_mode;
    shift_ = input.shift;
    points_.assign(1, input.position);
  }

  void drag(ToolContext& /*ctx*/, const ToolInput& input) override { extend(input); }

  void release(ToolContext& ctx, const ToolInput& input) override {
    // After a cancel, Escape or reset there are no points, and the late release must not touch the
    // selection.
    if (points_.empty()) return;
    extend(input);
    const std::optional<Mask> mask = build_mask(ctx);
    points_.clear();
    // A lasso click has two points and so no mask. In Replace mode that deselects; in the other
    // modes the selection stays as it was.
    if (mask && !mask->bounds().is_empty()) {
      combine_selection(ctx.document, ctx.history, *mask, combine_, select_titles[shape_]);
    } else if (combine_ == CombineMode::Replace) {
      ctx.document.set_selection(ctx.history, std::nullopt, "Deselect", kyr_doc::HistoryIcon::Deselect);
    }
  }

  void cancel(ToolContext& /*ctx*/) override { points_.clear(); }
  void reset() override { points_.clear(); }

  bool key(ToolContext& /*ctx*/, ToolKey key) override {
    if (points_.empty()) return false;
    if (key == ToolKey::Escape) {
      points_.clear();
      return true;
    }
    // Enter is reported as handled though it does nothing here, because the selection is made on
    // release.
    return key == ToolKey::Enter;
  }

  bool key_with_modifiers(ToolContext& ctx, ToolKey key, KeyModifiers /*modifiers*/) override {
    return this->key(ctx, key);
  }

  std::vector<OverlayShape> overlay(const kyr_doc::Document& /*document*/) const override {
    if (points_.size() < 2) return {};
    if (shape_ > ellipse) return {OverlayShape::Polyline{points_, true}};
    const auto [x0, y0, x1, y1] = *selection_rect(points_, shape_, draw_mode_, shift_);
    if (shape_ == rectangle) return {OverlayShape::Polyline{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, true}};
    // The preview is a polygon with a corner every 5 degrees; the mask itself is built from
    // curves.
    std::vector<PointF> outline(72);
    const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
    for (std::size_t k = 0; k < outline.size(); ++k) {
      const double theta = static_cast<double>(k) * 2 * std::numbers::pi / 72;
      outline[k] = {static_cast<float>(cx + rx * std::cos(theta)), static_cast<float>(cy + ry * std::sin(theta))};
    }
    return {OverlayShape::Polyline{std::move(outline), true}};
  }

  bool is_busy() const override { return !points_.empty(); }

 private:
  void extend(const ToolInput& input) {
    shift_ = input.shift;
    // Rectangle and ellipse keep the press point and the newest sample, while the lasso keeps all
    // samples as corners.
    if (shape_ <= ellipse && points_.size() > 1) points_.resize(1);
    points_.push_back(input.position);
  }

  std::optional<Mask> build_mask(const ToolContext& ctx) const {
    const std::uint32_t w = ctx.document.width, h = ctx.document.height;
    if (shape_ > ellipse) {
      if (points_.size() < 3) return std::nullopt;
      return Mask::from_polygon(w, h, points_, ctx.env.antialiasing);
    }
    const std::array<float, 4> box = *selection_rect(points_, shape_, draw_mode_, shift_);
    if (shape_ == ellipse) return ellipse_mask(w, h, box, ctx.env.antialiasing);
    const auto [x0, y0, x1, y1] = box;
    const PointF corners[] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    // The rectangle is rasterised without antialiasing whatever the setting; ellipse and lasso
    // follow it.
    return Mask::from_polygon(w, h, corners, false);
  }

  std::vector<PointF> points_;
  SelectionDrawMode draw_mode_;
  bool shift_ = false;
  std::uint8_t shape_;
  CombineMode combine_ = CombineMode::Replace;
};

}  // namespace

CombineMode gesture_combine_mode(const ToolInput& input, CombineMode setting) {
  // Modifiers override the setting, and command wins when both are held. With the primary button
  // command adds and alt excludes; with the secondary one command gives Xor and alt Intersect.
  if (!input.command && !input.alt) return setting;
  if (input.secondary) return input.command ? CombineMode::Xor : CombineMode::Intersect;
  return input.command ? CombineMode::Union : CombineMode::Exclude;
}

bool combine_selection(kyr_doc::Document& document, kyr_doc::History& history, Mask next, CombineMode mode,
                       std::string_view title) {
  std::optional<Mask> result;
  if (!document.selection) {
    // With nothing selected there is nothing to cut from or to intersect, so those two modes leave
    // no selection.
    if (mode != CombineMode::Exclude && mode != CombineMode::Intersect) result = std::move(next);
  } else if (mode == CombineMode::Replace) {
    result = std::move(next);
  } else {
    result = Mask::combine(*document.selection, next, mode);
  }
  // A combination that leaves nothing, such as excluding the whole selection, is stored as no
  // selection rather than as an empty mask.
  if (result && result->bounds().is_empty()) result.reset();
  return document.set_selection(history, std::move(result), title, kyr_doc::HistoryIcon::MakeSelection);
}

std::optional<std::array<float, 4>> selection_rect(std::span<const PointF> points, std::uint8_t shape,
                                                   SelectionDrawMode draw_mode, bool shift) {
  if (points.empty()) return std::nullopt;
  const PointF first = points.front(), last = points.back();
  float dx = last.x - first.x, dy = last.y - first.y;
  const bool rect = shape == rectangle;
  // The box hangs from the newest sample and ignores the press point, so a drag moves it at its
  // set size.
  if (rect && draw_mode.kind == SelectionDrawMode::Kind::FixedSize)
    return std::array{last.x, last.y, last.x + draw_mode.width, last.y + draw_mode.height};
  if (rect && draw_mode.kind == SelectionDrawMode::Kind::FixedRatio) {
    const float r = draw_mode.width / std::max(draw_mode.height, 0.000001f);
    // The side that is longer for the ratio decides the other. At 16:9, r is about 1.78, and a
    // drag of (160, -50) compares 90 with 50, so dy becomes -90; copysign keeps the drag's
    // direction.
    if (std::abs(dx) / std::max(r, 0.000001f) > std::abs(dy))
      dy = std::copysign(std::abs(dx) / r, dy);
    else
      dx = std::copysign(std::abs(dy) * r, dx);
  } else if (shift) {
    // A drag of (30, -12) becomes (30, -30).
    const float side = std::max(std::abs(dx), std::abs(dy));
    dx = std::copysign(side, dx);
    dy = std::copysign(side, dy);
  }
  std::array<float, 4> box{std::min(first.x, first.x + dx), std::min(first.y, first.y + dy),
                           std::max(first.x, first.x + dx), std::max(first.y, first.y + dy)};
  if (rect)
    for (float& v : box) v = std::round(v);
  return box;
}

std::unique_ptr<Tool> make_select_tool(std::uint8_t shape) { return std::make_unique<SelectTool>(shape); }

}  // namespace kyr_tools
