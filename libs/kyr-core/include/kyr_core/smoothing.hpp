#pragma once
// Smooth curves through drawn points (centripetal Catmull-Rom), their
// flattening into polylines, and iteration over polyline segments.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kyr_core/geometry.hpp"
#include "kyr_core/raster.hpp"

namespace kyr_core {

// The two inner control points of a cubic Bézier segment.
struct CubicControls {
  PointF c1;
  PointF c2;
  friend constexpr bool operator==(CubicControls, CubicControls) = default;
};

// The controls of the cubic from p1 to p2 on the centripetal Catmull-Rom spline
// through p0 … p3. A segment of (nearly) zero length gets its end points as controls.
CubicControls catmull_rom_controls(PointF p0, PointF p1, PointF p2, PointF p3);

// The smooth curve through all points as cubic segments; with two points the
// straight line between them. None for fewer than two points or when the
// curve has non-finite coordinates.
std::optional<RasterPath> smooth_path(std::span<const PointF> points);

// Appends points along the cubic (p0 excluded, p3 last), spaced so that the
// polyline stays within about 0.1 pixel of the curve; 1 to 64 points.
void flatten_cubic(PointF p0, PointF c1, PointF c2, PointF p3, std::vector<PointF>& out);

// Straight segments through the points, closed when asked. A single point
// becomes a 0.01-long horizontal segment so that it still strokes as a dot.
// None for no points or non-finite coordinates.
std::optional<RasterPath> polyline_path(std::span<const PointF> points, bool closed);

struct Segment {
  PointF start;
  PointF end;
  friend constexpr bool operator==(Segment, Segment) = default;
};

// An owning iterator over segments: the consecutive pairs of a point list, or a
// single segment. Knows exactly how many segments remain.
class SegmentIter {
 public:
  // (p0, p1), (p1, p2), …; nothing for fewer than two points.
  static SegmentIter polyline(std::vector<PointF> points);
  // The one segment, once.
  static SegmentIter single(PointF start, PointF end);

  std::optional<Segment> next();
  std::size_t remaining() const;
  // Drops the next n segments (fewer when fewer remain).
  void skip(std::size_t n);

 private:
  explicit SegmentIter(std::vector<PointF> points) : points_(std::move(points)) {}

  std::vector<PointF> points_;
  std::size_t next_ = 0;  // index of the next segment's start point
};

}  // namespace kyr_core
