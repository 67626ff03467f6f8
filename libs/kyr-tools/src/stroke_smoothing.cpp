/*
 * Turns raw pen samples into a smooth, flattened curve with pen data at each point. A sample may
 * first be replaced by a point trailing behind the pen, then joins a short window of positions and
 * pen states held in step. A Catmull-Rom piece needs the point after it, so output runs one piece
 * behind input. When the stroke ends, finish adds the last sample and draws the piece still owed,
 * using a mirrored point as its successor.
 */
#include "kyr_tools/stroke_smoothing.hpp"

#include <algorithm>
#include <cmath>

#include "kyr_core/smoothing.hpp"

namespace kyr_tools {

using kyr_core::PointF;

namespace {

float distance(PointF a, PointF b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The point a mirrored through b: the phantom neighbour beyond an end.
PointF reflect(PointF a, PointF b) { return {2.0f * b.x - a.x, 2.0f * b.y - a.y}; }

// Jitter below this distance from the last kept point is dropped.
constexpr float min_step = 0.5f;

PenState interpolate(const PenState& pen0, const PenState& pen1, float t) {
  PenState pen;
  pen.time = pen0.time + (pen1.time - pen0.time) * static_cast<double>(t);
  if (pen0.tilt && pen1.tilt)
    pen.tilt = Tilt{pen0.tilt->x + (pen1.tilt->x - pen0.tilt->x) * t,
                    pen0.tilt->y + (pen1.tilt->y - pen0.tilt->y) * t};
  else
    pen.tilt = pen1.tilt;
  pen.pressure = pen0.pressure + (pen1.pressure - pen0.pressure) * t;
  // The shorter way round the circle.
  float turn = std::fmod(pen1.twist - pen0.twist + 540.0f, 360.0f);
  if (turn < 0) turn += 360.0f;
  // From 350 to 10 the shifted sum is 200, so turn ends as +20 and the twist passes through 0
  // instead of going back 340.
  turn -= 180.0f;
  float twist = std::fmod(pen0.twist + t * turn, 360.0f);
  if (twist < 0) twist += 360.0f;
  pen.twist = twist;
  pen.device = pen1.device;
  return pen;
}

}  // namespace

StrokeSmoother::StrokeSmoother(PointF position, const PenState& pen, std::uint8_t stroke_smoothing,
                               float handle_radius)
    : points{position},
      pens{pen},
      trail(position),
      lag(std::max(static_cast<float>(stroke_smoothing) / 2.0f * handle_radius / 6.0f, 0.0f)) {}

bool StrokeSmoother::add_sample(std::vector<StrokePoint>& out, PointF position, const PenState& pen) {
  PointF point = position;
  if (lag > 0) {
    const float d = distance(trail, position);
    if (d <= lag) return false;
    // Moves the trail just far enough to stay lag behind the pen: with lag 3 and d 5, k is 0.4 and
    // it moves 2. Here d exceeds lag, so it isn't zero.
    const float k = (d - lag) / d;
    trail = {trail.x + (position.x - trail.x) * k, trail.y + (position.y - trail.y) * k};
    point = trail;
  }
  if (!points.empty() && distance(points.back(), point) < min_step) return false;
  points.push_back(point);
  pens.push_back(pen);
  const std::size_t n = points.size();
  if (n < 3) return true;
  const PointF before = n == 3 ? reflect(points[1], points[0]) : points[n - 4];
  smooth_stroke_points(out, scratch, before, points[n - 3], points[n - 2], points[n - 1], pens[n - 3], pens[n - 2]);
  // At most four points stay between calls, enough for the next sample to find its points[n - 4].
  if (n > 4) {
    points.erase(points.begin());
    pens.erase(pens.begin());
  }
  return true;
}

void StrokeSmoother::finish(std::vector<StrokePoint>& out, PointF position, const PenState& pen) {
  // The result is ignored: even if this sample is dropped, the piece up to the last kept point is
  // still owed.
  add_sample(out, position, pen);
  last_piece(out);
}

// Leaves points and pens as they were, so it can also run in mid-stroke. A single point yields
// nothing.
void StrokeSmoother::last_piece(std::vector<StrokePoint>& out) {
  const std::size_t n = points.size();
  if (n < 2) return;
  const PointF before = n == 2 ? reflect(points[1], points[0]) : points[n - 3];
  const PointF after = reflect(points[n - 2], points[n - 1]);
  smooth_stroke_points(out, scratch, before, points[n - 2], points[n - 1], after, pens[n - 2], pens[n - 1]);
}

void smooth_stroke_points(std::vector<StrokePoint>& out, std::vector<PointF>& scratch, PointF before, PointF p0,
                          PointF p1, PointF after, const PenState& pen0, const PenState& pen1) {
  const kyr_core::CubicControls controls = kyr_core::catmull_rom_controls(before, p0, p1, after);
  scratch.clear();
  kyr_core::flatten_cubic(p0, controls.c1, controls.c2, p1, scratch);
  float total = 0;
  PointF previous = p0;
  for (const PointF p : scratch) {
    total += distance(previous, p);
    previous = p;
  }
  float along = 0;
  previous = p0;
  for (const PointF p : scratch) {
    along += distance(previous, p);
    previous = p;
    // When all points coincide the length is 0; using 1 avoids 0/0 and takes the end's pen state.
    const float t = total == 0 ? 1.0f : along / total;
    out.push_back({p, interpolate(pen0, pen1, t)});
  }
}

}  // namespace kyr_tools
