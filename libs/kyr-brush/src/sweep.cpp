/*
 * Draws a stroke as one continuous shape instead of separate dabs. place_sweep advances the
 * stroke's state over new input and records a path of points with width and strength; sweep_mask
 * turns such a path into an 8-bit mask clipped to the canvas. Paths of constant width and strength
 * are filled row by row from computed spans, others by a distance test at each pixel. In both,
 * overlapping segments keep the larger value, so joints and crossings do not build up.
 */
#include "kyr_brush/sweep.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kyr_brush/engine.hpp"

namespace kyr_brush {

namespace {

using kyr_core::PointF;

float length(float x, float y) { return std::sqrt(x * x + y * y); }

// Rounded half away from zero, at most 255; 0 for anything not above 0 (NaN included).
std::uint8_t round_byte(float v) { return v > 0 ? static_cast<std::uint8_t>(std::min(std::round(v), 255.0f)) : 0; }

// The clipped box [x0, x1) × [y0, y1) of the points grown by `grow(i)`; nothing when a bound is not
// finite or the box is empty.
struct Box {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

template <class Grow>
std::optional<Box> bounds(std::span<const SweepPoint> points, Grow grow, std::uint32_t width, std::uint32_t height) {
  // Starts inside out, so the first point sets all four bounds.
  float lx = std::numeric_limits<float>::infinity(), ly = lx, hx = -lx, hy = -lx;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const float g = grow(i);
    const PointF p = points[i].position;
    if (!std::isfinite(p.x - g) || !std::isfinite(p.y - g) || !std::isfinite(p.x + g) || !std::isfinite(p.y + g)) {
      return std::nullopt;
    }
    lx = std::min(lx, p.x - g);
    ly = std::min(ly, p.y - g);
    hx = std::max(hx, p.x + g);
    hy = std::max(hy, p.y + g);
  }
  // Clamping comes before the conversion, so far-off coordinates become an edge. A shape from −20
  // to −5 clips to 0 and 0, which the test below reports as empty.
  const auto clip = [](float v, std::uint32_t limit) {
    return static_cast<std::int32_t>(std::clamp(v, 0.0f, static_cast<float>(limit)));
  };
  Box box{clip(std::floor(lx), width), clip(std::floor(ly), height), clip(std::ceil(hx), width), clip(std::ceil(hy), height)};
  if (box.x0 >= box.x1 || box.y0 >= box.y1) return std::nullopt;
  return box;
}

PositionedMask empty_mask(const Box& box) {
  PositionedMask mask;
  mask.x = box.x0;
  mask.y = box.y0;
  mask.w = static_cast<std::uint32_t>(box.x1 - box.x0);
  mask.h = static_cast<std::uint32_t>(box.y1 - box.y0);
  // The rasterisers combine by maximum, so the bytes must start at 0.
  mask.bytes.assign(std::size_t{mask.w} * mask.h, 0);
  return mask;
}

// Distance from p to the segment ab.
float segment_distance(PointF p, PointF a, PointF b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float l2 = dx * dx + dy * dy;
  // t is the place of the nearest point along the segment, 0 at a and 1 at b. A segment without
  // length uses a and avoids dividing by zero.
  float t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  return length(p.x - (a.x + dx * t), p.y - (a.y + dy * t));
}

// An interval that starts empty, with lo above hi. add grows it to cover the old and new ranges
// together, including any gap between them.
struct Span {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  bool empty() const { return !(lo <= hi); }
  void add(float l, float h) {
    lo = std::min(lo, l);
    hi = std::max(hi, h);
  }
};

// Where the row line y = yc meets the capsule of radius R around the segment ab.
Span capsule_span(PointF a, PointF b, float yc, float R) {
  Span span;
  for (const PointF c : {a, b}) {
    const float dy = yc - c.y;
    // The disc's chord on this row: R = 5 and dy = 3 give a half width of 4.
    if (std::abs(dy) <= R) {
      const float half = std::sqrt(R * R - dy * dy);
      span.add(c.x - half, c.x + half);
    }
  }
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float l = length(dx, dy);
  if (l > 1e-6f) {
    const float ux = dx / l, uy = dy / l;
    // Along the segment: (x − ax)·ux + (yc − ay)·uy in [0, l]; across it: (x − ax)·uy − (yc − ay)·ux in [−R, R].
    float lo = -std::numeric_limits<float>::infinity(), hi = std::numeric_limits<float>::infinity();
    // Narrows [lo, hi] to the x for which coefficient · x + offset lies in [min, max].
    const auto constrain = [&](float coefficient, float offset, float min, float max) {
      if (std::abs(coefficient) < 1e-6f) {
        // The row runs parallel to this pair of edges, so x has no say: either the whole row
        // passes or none does. Once lo is above hi, later calls can only move them further apart.
        if (offset < min || offset > max) lo = 1, hi = 0;
        return;
      }
      float l1 = (min - offset) / coefficient, h1 = (max - offset) / coefficient;
      // A negative coefficient swaps the two ends.
      if (l1 > h1) std::swap(l1, h1);
      lo = std::max(lo, l1);
      hi = std::min(hi, h1);
    };
    constrain(ux, (yc - a.y) * uy - a.x * ux, 0, l);
    constrain(uy, -(yc - a.y) * ux - a.x * uy, -R, R);
    if (lo <= hi) span.add(lo, hi);
  }
  return span;
}

// Reads width and strength from the first point alone, so all points must share them.
void rasterise_uniform(std::span<const SweepPoint> points, bool antialias, const Box& box, PositionedMask& mask) {
  const float w = points[0].width;
  const float s = points[0].strength;
  const float r = std::max(w / 2, 0.5f);
  // The radius never drops below half a pixel; thinner antialiased lines fade instead. Width 0.25
  // is drawn with radius 0.5 and hair 0.25, so its peak is round(63.75) = 64.
  const float hair = antialias && std::max(w, 0.0f) <= 1 ? std::max(w, 0.0f) : 1.0f;
  // Antialiased coverage falls from full at inner to none at outer, one pixel across the edge.
  const float outer = antialias ? r + 0.5f : r;
  const float inner = antialias ? r - 0.5f : r;
  // A single point is treated as a segment from the point to itself, which draws a disc.
  const std::size_t segments = points.size() == 1 ? 1 : points.size() - 1;
  for (std::size_t k = 0; k < segments; ++k) {
    const PointF a = points[k].position;
    const PointF b = points[points.size() == 1 ? k : k + 1].position;
    const auto y_begin = static_cast<std::int32_t>(std::max(std::floor(std::min(a.y, b.y) - outer), static_cast<float>(box.y0)));
    const auto y_end = static_cast<std::int32_t>(std::min(std::ceil(std::max(a.y, b.y) + outer), static_cast<float>(box.y1)));
    for (std::int32_t y = y_begin; y < y_end; ++y) {
      const float yc = static_cast<float>(y) + 0.5f;
      const Span span = capsule_span(a, b, yc, outer);
      if (span.empty()) continue;
      // Takes the pixels whose centres, at x + 0.5, lie in the span. A span from 2.3 to 5.6 gives
      // columns 2 to 5.
      const auto first = std::max(static_cast<std::int64_t>(std::ceil(span.lo - 0.5f)), std::int64_t{box.x0});
      const auto last = std::min(static_cast<std::int64_t>(std::floor(span.hi - 0.5f)), std::int64_t{box.x1} - 1);
      if (first > last) continue;
      // Shifted by box.x0 so that row is indexed by canvas column.
      std::uint8_t* row = mask.bytes.data() + std::size_t(y - box.y0) * mask.w - box.x0;
      // An empty range, kept when there is no solid core.
      std::int64_t fill_first = last + 1, fill_last = last;
      // Pixels in the core have full coverage and need no distance. With hair below 1 even the
      // centre is less than 255, so the shortcut does not apply.
      if (inner > 0 && hair >= 1) {
        const Span core = capsule_span(a, b, yc, inner);
        if (!core.empty()) {
          fill_first = std::max(static_cast<std::int64_t>(std::ceil(core.lo - 0.5f)), first);
          fill_last = std::min(static_cast<std::int64_t>(std::floor(core.hi - 0.5f)), last);
          if (fill_first <= fill_last) std::fill(row + fill_first, row + fill_last + 1, std::uint8_t{255});
        }
      }
      for (std::int64_t x = first; x <= last; ++x) {
        if (x >= fill_first && x <= fill_last) {
          // Jumps to the end of the filled core; the loop's increment then steps past it.
          x = fill_last;
          continue;
        }
        std::uint8_t value = 255;
        if (antialias) {
          const float dist = segment_distance({static_cast<float>(x) + 0.5f, yc}, a, b);
          // With r = 5 and full hair, a centre exactly 5 away gets 0.5 · 255, rounded to 128.
          value = round_byte(hair * std::clamp(r + 0.5f - dist, 0.0f, 1.0f) * 255);
        }
        row[x] = std::max(row[x], value);
      }
    }
  }
  // Strength is applied once, after all segments are merged. A strength of 1 or more leaves the
  // mask unchanged.
  if (s < 1) {
    const float k = std::max(s, 0.0f);
    for (std::uint8_t& byte : mask.bytes) byte = round_byte(static_cast<float>(byte) * k);
  }
}

float sign(float v) { return static_cast<float>((v > 0) - (v < 0)); }

// Each segment is the shape swept between two discs of different radius. dist is the signed
// distance to its outline, negative inside.
void rasterise_varying(std::span<const SweepPoint> points, bool antialias, const Box& box, PositionedMask& mask) {
  const auto radius = [&](std::size_t i) { return std::max(points[i].width / 2, 0.5f); };
  const auto strength = [&](std::size_t i) {
    const float s = points[i].strength;
    // Does the work of hair in the uniform case: width 0.25 at strength 0.8 counts as 0.2.
    return antialias ? std::clamp(s * std::clamp(points[i].width, 0.0f, 1.0f), 0.0f, 1.0f) : std::clamp(s, 0.0f, 1.0f);
  };
  const std::size_t segments = points.size() == 1 ? 1 : points.size() - 1;
  for (std::size_t k = 0; k < segments; ++k) {
    const std::size_t j = points.size() == 1 ? k : k + 1;
    const PointF a = points[k].position, b = points[j].position;
    const float r0 = radius(k), r1 = radius(j), s0 = strength(k), s1 = strength(j);
    const float grow = std::max(r0, r1) + 1;
    const auto x_begin = static_cast<std::int32_t>(std::max(std::floor(std::min(a.x, b.x) - grow), static_cast<float>(box.x0)));
    const auto x_end = static_cast<std::int32_t>(std::min(std::ceil(std::max(a.x, b.x) + grow), static_cast<float>(box.x1)));
    const auto y_begin = static_cast<std::int32_t>(std::max(std::floor(std::min(a.y, b.y) - grow), static_cast<float>(box.y0)));
    const auto y_end = static_cast<std::int32_t>(std::min(std::ceil(std::max(a.y, b.y) + grow), static_cast<float>(box.y1)));
    const float bax = b.x - a.x, bay = b.y - a.y;
    const float l2 = bax * bax + bay * bay;
    const float delta = r0 - r1;
    const float kk = l2 - delta * delta;
    // One disc contains the other, or the ends coincide, so there are no slanted sides to measure.
    // Length 3 with radii 6 and 2 gives kk = 9 − 16 = −7.
    const bool degenerate = l2 <= 1e-12f || kk <= 1e-9f;
    for (std::int32_t y = y_begin; y < y_end; ++y) {
      std::uint8_t* row = mask.bytes.data() + std::size_t(y - box.y0) * mask.w - box.x0;
      for (std::int32_t x = x_begin; x < x_end; ++x) {
        const PointF p{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
        const float qx = p.x - a.x, qy = p.y - a.y;
        // The projection onto the segment scaled by l2: 0 at a, l2 at b.
        const float h = qx * bax + qy * bay;
        float dist;
        if (degenerate) {
          dist = std::min(length(qx, qy) - r0, length(p.x - b.x, p.y - b.y) - r1);
        } else {
          const float z = h - l2;
          // The offset across the segment, also scaled by l2, so no division is needed yet.
          const float ex = l2 * qx - h * bax, ey = l2 * qy - h * bay;
          const float x2 = ex * ex + ey * ey;
          const float right = sign(delta) * delta * delta * x2;
          // Chooses between the cap at b, the cap at a and the slanted side. Squares that keep
          // their sign are compared, which avoids square roots; with unequal radii the borders
          // tilt away from the perpendiculars at a and b.
          if (sign(z) * kk * l2 * z * z > right) {
            dist = length(p.x - b.x, p.y - b.y) - r1;
          } else if (sign(h) * kk * l2 * h * h < right) {
            dist = length(qx, qy) - r0;
          } else {
            // With equal radii delta is 0 and kk equals l2, leaving the plain distance across the
            // segment minus r0. For a = (0, 0), b = (10, 0), radii 2 and p = (5, 3) this is 3 − 2
            // = 1.
            dist = (delta * h + std::sqrt(kk * x2 / l2)) / l2 - r0;
          }
        }
        float c;
        if (antialias) {
          c = std::min(std::max(0.5f - dist, 0.0f), 1.0f);
          if (!(c > 0)) continue;
        } else {
          if (!(dist <= 0)) continue;
          c = 1;
        }
        const float t = l2 > 0 ? std::clamp(h / l2, 0.0f, 1.0f) : 0.0f;
        // Strength blends along the segment before the maximum is taken: from 0.2 to 0.6, halfway
        // at full coverage, gives 0.4 · 255 = 102.
        const std::uint8_t value = round_byte(c * (s0 + (s1 - s0) * t) * 255);
        row[x] = std::max(row[x], value);
      }
    }
  }
}

}  // namespace

void place_sweep(BrushStroke& stroke, std::vector<SweepPoint>& points, const StrokePoint& last_input,
                 std::span<const StrokePoint> new_points) {
  points.clear();
  const auto append = [&](PointF position, const PenState& pen) {
    // Passing false keeps Random sensors out of the sweep and leaves the stroke's generator where
    // it was.
    const DynamicFactors f = stroke.evaluate_dynamics(pen, false);
    points.push_back({position, stroke.base_size * f.size, stroke.preset.opacity * f.opacity});
  };
  // Repeats the last known point so that the new path joins the old one. It is evaluated before
  // the loop changes direction, distance or speed.
  append(last_input.position, last_input.pen);
  for (const StrokePoint& point : new_points) {
    const PointF delta{point.position.x - stroke.position.x, point.position.y - stroke.position.y};
    // Without a current sample d is 0, which also guards the dereference below. Moves of almost no
    // length keep the old direction and speed.
    const float d = stroke.current_sample ? length(delta.x, delta.y) : 0.0f;
    if (d > 1e-6f) {
      turn_direction(stroke, delta, d);
      stroke.distance += d;
      // Needs the time of the sample before this one, so it must run before current_sample is
      // replaced.
      update_speed(stroke, point.pen.time - stroke.current_sample->time, d);
    }
    const PenState smoothed = smooth_sample(stroke.previous_sample, point.pen, d);
    stroke.previous_sample = smoothed;
    stroke.current_sample = smoothed;
    stroke.position = point.position;
    // Comes after the updates, so Direction, Speed and Fade already include this move.
    append(point.position, smoothed);
  }
}

PositionedMask sweep_mask(std::span<const SweepPoint> points, bool antialias, std::uint32_t width,
                          std::uint32_t height) {
  if (points.empty()) return {};
  const bool uniform = std::ranges::all_of(points, [&](const SweepPoint& p) {
    return p.width == points[0].width && p.strength == points[0].strength;
  });
  if (uniform) {
    // One more than the radius, which covers the half pixel of soft edge: width 10 grows each
    // point by 6.
    const float grow = std::max(points[0].width / 2, 0.5f) + 1;
    const auto box = bounds(points, [&](std::size_t) { return grow; }, width, height);
    if (!box) return {};
    PositionedMask mask = empty_mask(*box);
    rasterise_uniform(points, antialias, *box, mask);
    return mask;
  }
  const auto box = bounds(points, [&](std::size_t i) { return std::max(points[i].width / 2, 0.5f) + 1; }, width, height);
  if (!box) return {};
  PositionedMask mask = empty_mask(*box);
  rasterise_varying(points, antialias, *box, mask);
  return mask;
}

}  // namespace kyr_brush
