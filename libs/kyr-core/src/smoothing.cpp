#include "kyr_core/smoothing.hpp"

#include <algorithm>
#include <cmath>

namespace kyr_core {

namespace {

constexpr PointF operator+(PointF a, PointF b) { return {a.x + b.x, a.y + b.y}; }
constexpr PointF operator-(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
constexpr PointF operator*(float k, PointF p) { return {k * p.x, k * p.y}; }
constexpr PointF operator/(PointF p, float k) { return {p.x / k, p.y / k}; }
float length(PointF p) { return std::sqrt(p.x * p.x + p.y * p.y); }

// Below this a parameter interval counts as zero and is not divided by.
constexpr float degenerate = 1e-6f;

}  // namespace

CubicControls catmull_rom_controls(PointF p0, PointF p1, PointF p2, PointF p3) {
  // Centripetal parameterisation: intervals are square roots of the distances.
  const float t01 = std::sqrt(length(p1 - p0));
  const float t12 = std::sqrt(length(p2 - p1));
  const float t23 = std::sqrt(length(p3 - p2));
  if (t12 < degenerate) return {p1, p2};
  const PointF chord = p2 - p1;
  const PointF m1 = t01 < degenerate ? chord : chord + t12 * ((p1 - p0) / t01 - (p2 - p0) / (t01 + t12));
  const PointF m2 = t23 < degenerate ? chord : chord + t12 * ((p3 - p2) / t23 - (p3 - p1) / (t12 + t23));
  return {p1 + m1 / 3.0f, p2 - m2 / 3.0f};
}

std::optional<RasterPath> smooth_path(std::span<const PointF> points) {
  const std::size_t n = points.size();
  if (n < 2) return std::nullopt;
  RasterPathBuilder builder;
  builder.move_to(points[0]);
  if (n < 3) {
    builder.line_to(points[1]);
    return std::move(builder).finish();
  }
  // Mirrored phantom points stand in for the missing neighbours at both ends.
  const PointF before_first = 2.0f * points[0] - points[1];
  const PointF after_last = 2.0f * points[n - 1] - points[n - 2];
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const PointF prev = k == 0 ? before_first : points[k - 1];
    const PointF next = k + 2 < n ? points[k + 2] : after_last;
    const CubicControls c = catmull_rom_controls(prev, points[k], points[k + 1], next);
    builder.cubic_to(c.c1, c.c2, points[k + 1]);
  }
  return std::move(builder).finish();
}

void flatten_cubic(PointF p0, PointF c1, PointF c2, PointF p3, std::vector<PointF>& out) {
  const float dd1 = length(p0 - 2.0f * c1 + c2);
  const float dd2 = length(c1 - 2.0f * c2 + p3);
  const float dd = std::fmax(dd1, dd2);  // a NaN one is ignored
  // Tolerance 0.1 pixel. The step count is clamped before it becomes an integer,
  // so NaN and infinity cannot reach the conversion.
  const float steps = std::ceil(std::sqrt(dd * 0.75f / 0.1f));
  const int n = steps >= 64.0f ? 64 : steps >= 1.0f ? static_cast<int>(steps) : 1;
  for (int k = 1; k < n; ++k) {
    const float t = static_cast<float>(k) / static_cast<float>(n);
    const float mt = 1.0f - t;
    out.push_back(mt * mt * mt * p0 + 3.0f * mt * mt * t * c1 + 3.0f * mt * t * t * c2 + t * t * t * p3);
  }
  // B(1) is p3 for finite controls; taken as is, a NaN or infinite control
  // cannot move the end of the polyline off the end point.
  out.push_back(p3);
}

std::optional<RasterPath> polyline_path(std::span<const PointF> points, bool closed) {
  if (points.empty()) return std::nullopt;
  RasterPathBuilder builder;
  builder.move_to(points[0]);
  if (points.size() == 1) builder.line_to({points[0].x + 0.01f, points[0].y});
  for (std::size_t i = 1; i < points.size(); ++i) builder.line_to(points[i]);
  if (closed) builder.close();
  return std::move(builder).finish();
}

SegmentIter SegmentIter::polyline(std::vector<PointF> points) { return SegmentIter(std::move(points)); }

SegmentIter SegmentIter::single(PointF start, PointF end) { return SegmentIter({start, end}); }

std::optional<Segment> SegmentIter::next() {
  if (remaining() == 0) return std::nullopt;
  const Segment segment{points_[next_], points_[next_ + 1]};
  ++next_;
  return segment;
}

std::size_t SegmentIter::remaining() const { return points_.size() < 2 ? 0 : points_.size() - 1 - next_; }

void SegmentIter::skip(std::size_t n) { next_ += std::min(n, remaining()); }

}  // namespace kyr_core
