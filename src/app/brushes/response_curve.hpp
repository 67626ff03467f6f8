#pragma once
// The response-curve editor without its drawing: where a curve point lies on
// screen and which point the pointer is over, and what one frame of clicks
// and drags does to the points (insert, drag, remove). The first point keeps
// x = 0 and the last x = 1; points never pass their neighbours.

#include <cstddef>
#include <optional>
#include <vector>

#include "kyr_core/geometry.hpp"

namespace brelva {

// The widget's square on screen, in points.
struct CurveArea {
  float left = 0;
  float top = 0;
  float width = 1;
  float height = 1;
  float bottom() const { return top + height; }
};

// Curve units (y up, 0–1) of a screen position, clamped to the area.
kyr_core::PointF curve_units(const CurveArea& area, kyr_core::PointF screen);
kyr_core::PointF curve_screen(const CurveArea& area, kyr_core::PointF point);

// Fewer than two points become the straight line (0, 0), (1, 1).
void normalize_curve_points(std::vector<kyr_core::PointF>& points);

// The first point in list order less than 7 points from the pointer.
std::optional<std::size_t> curve_hit(const std::vector<kyr_core::PointF>& points, const CurveArea& area,
                                     kyr_core::PointF screen);

// One frame of the pointer over the area.
struct CurveGesture {
  // None: the toolkit knows no pointer position, and nothing happens.
  std::optional<kyr_core::PointF> pointer;
  bool primary_click = false;
  bool secondary_click = false;
  bool drag_started = false;
  bool dragging = false;
  bool drag_stopped = false;
};

// Applies the gesture; `dragged` is the point being dragged, kept by the
// caller between frames. True when a point was inserted, removed or moved.
bool curve_interact(std::vector<kyr_core::PointF>& points, const CurveArea& area, const CurveGesture& gesture,
                    std::optional<std::size_t>& dragged);

// The screen polyline of the curve's table: n + 1 samples, n = max(⌈w / 3⌉, 8).
std::vector<kyr_core::PointF> curve_polyline(const std::vector<kyr_core::PointF>& points, const CurveArea& area);

}  // namespace brelva
