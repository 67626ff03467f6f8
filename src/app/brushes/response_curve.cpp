/*
 * Converts between screen and curve units and applies one frame of pointer input to the curve's
 * points. `curve_interact` first makes sure there are two points, then handles grabbing, inserting
 * or removing, then moving, and last the end of the drag. The caller keeps the points and the
 * dragged index between frames.
 */
#include "app/brushes/response_curve.hpp"

#include <algorithm>
#include <cmath>

#include "kyr_core/spline.hpp"

namespace brelva {

using kyr_core::PointF;

PointF curve_units(const CurveArea& area, PointF screen) {
  // Screen y grows downwards and curve y upwards, so the height is measured from the bottom edge.
  return {std::clamp((screen.x - area.left) / area.width, 0.0f, 1.0f),
          std::clamp((area.bottom() - screen.y) / area.height, 0.0f, 1.0f)};
}

PointF curve_screen(const CurveArea& area, PointF point) {
  return {area.left + area.width * point.x, area.bottom() - area.height * point.y};
}

void normalize_curve_points(std::vector<PointF>& points) {
  if (points.size() < 2) points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
}

std::optional<std::size_t> curve_hit(const std::vector<PointF>& points, const CurveArea& area, PointF screen) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    const PointF at = curve_screen(area, points[i]);
    if (std::hypot(at.x - screen.x, at.y - screen.y) < 7.0f) return i;
  }
  return std::nullopt;
}

bool curve_interact(std::vector<PointF>& points, const CurveArea& area, const CurveGesture& gesture,
                    std::optional<std::size_t>& dragged) {
  normalize_curve_points(points);
  if (!gesture.pointer) return false;
  const PointF p = curve_units(area, *gesture.pointer);
  bool changed = false;
  const bool grab = gesture.drag_started || gesture.primary_click;
  if (const std::optional<std::size_t> hit = curve_hit(points, area, *gesture.pointer)) {
    if (grab) dragged = hit;
    // The two end points cannot be removed, so the curve always spans 0 to 1.
    if (gesture.secondary_click && *hit != 0 && *hit + 1 != points.size()) {
      points.erase(points.begin() + static_cast<std::ptrdiff_t>(*hit));
      // The erase shifts later indices, so a kept drag index could mean another point.
      dragged.reset();
      changed = true;
    }
  } else if (grab) {
    // The search needs the points sorted by x. Inserting at the first point not left of the
    // pointer keeps that order, and an insertion at either end is refused.
    const auto below = std::ranges::partition_point(points, [&](PointF q) { return q.x < p.x; });
    const std::size_t i = static_cast<std::size_t>(below - points.begin());
    if (i > 0 && i < points.size()) {
      points.insert(points.begin() + static_cast<std::ptrdiff_t>(i), p);
      dragged = i;
      changed = true;
    } else {
      dragged.reset();
    }
  }
  // The index comes from an earlier frame, and the list may have become shorter since.
  if (gesture.dragging && dragged && *dragged < points.size()) {
    const std::size_t j = *dragged;
    PointF moved = p;
    if (j == 0) {
      moved.x = 0.0f;
    } else if (j + 1 == points.size()) {
      moved.x = 1.0f;
    } else {
      // With neighbours closer than 0.02 the point keeps the lower bound.
      const float low = points[j - 1].x + 0.01f, high = points[j + 1].x - 0.01f;
      moved.x = std::max(std::min(moved.x, high), low);
    }
    if (moved != points[j]) {
      points[j] = moved;
      changed = true;
    }
  }
  if (gesture.drag_stopped) dragged.reset();
  return changed;
}

std::vector<PointF> curve_polyline(const std::vector<PointF>& points, const CurveArea& area) {
  const kyr_core::CurveTable table = kyr_core::curve_lut(points);
  // A width of 100 gives ⌈33.3⌉ = 34 steps and 35 samples; a width of 12 gives 4, raised to 8.
  const int n = std::max(static_cast<int>(std::ceil(area.width / 3.0f)), 8);
  std::vector<PointF> line;
  line.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const float value = kyr_core::curve_lut_sample(table.samples, t);
    line.push_back(curve_screen(area, {t, value}));
  }
  return line;
}

}  // namespace brelva
