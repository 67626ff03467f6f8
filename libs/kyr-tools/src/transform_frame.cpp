/*
 * Computes how a rectangle shown as a four-cornered quad is moved, scaled, turned, distorted or
 * skewed by its eight handles or by commands. A press is hit-tested and given a drag kind, then
 * each pointer move computes a candidate quad from the quad at the press, and that quad becomes
 * current only if it passes the quad check. Commands go from quad to quad through the same check.
 * Other functions turn a pair of quads into the map between them and collect a layer mask's state
 * as history entries. Corners run clockwise from top-left in the unturned frame, and the handle
 * numbering, side lookup and flips rely on that order.
 */
#include "kyr_tools/transform_frame.hpp"

#include <cmath>
#include <numbers>
#include <utility>

#include "kyr_core/check.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"

namespace kyr_tools {

using kyr_core::AffineF32;
using kyr_core::Homography;

namespace {

// Dividing by a w near zero throws the point far away, and a negative w puts it on the wrong side
// of the horizon. NaN fails the comparison too, so it also counts as not mappable.
constexpr bool mappable(double w) { return w > 1e-9; }

PointF midpoint(PointF a, PointF b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

float hit_distance(PointF a, PointF b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A turn by `radians` about (px, py) in image coordinates (y down), so a
// positive angle turns clockwise on screen.
AffineF32 rotation_about(double radians, double px, double py) {
  const double c = std::cos(radians), s = std::sin(radians);
  // The last two values keep the pivot fixed. A quarter turn about (10, 10) has c = 0 and s = 1,
  // so they are 20 and 0, and (15, 10) goes to (10, 15), which is below the pivot.
  return {static_cast<float>(c),
          static_cast<float>(s),
          static_cast<float>(-s),
          static_cast<float>(c),
          static_cast<float>(px - c * px + s * py),
          static_cast<float>(py - s * px - c * py)};
}

// A unit vector, with lengths below 2^−23 counted as 2^−23.
std::array<double, 2> unit(PointF from, PointF to) {
  const double dx = double{to.x} - from.x, dy = double{to.y} - from.y;
  // Coinciding points give the zero vector instead of a division by zero, so a drag projected on
  // it has length 0.
  const double length = std::max(std::hypot(dx, dy), 0x1p-23);
  return {dx / length, dy / length};
}

std::optional<Quad> usable(const Quad& quad) {
  if (kyr_core::classify_quad(quad)) return std::nullopt;
  return quad;
}

// Maps the pointer back into the rectangle, measures the scale there against the opposite side,
// and carries the scaled rectangle out through the starting map. Working in rectangle space makes
// the handles follow the frame's own axes when it is turned or in perspective.
std::optional<Quad> scaled_quad(const FrameDrag& drag, PointF pointer, bool shift) {
  const std::optional<Homography> h = Homography::rect_to_quad(drag.rect, drag.start);
  if (!h) return std::nullopt;
  std::optional<Homography> g = h->inverse();
  if (!g) return std::nullopt;
  // Oriented so that the frame's own inside maps with w > 0.
  const auto [px, py] = quad_pivot(drag.start);
  // A homography is fixed only up to a factor, so the sign of w means nothing until it is tied to
  // a point known to be inside, here the pivot. The check on qw then rejects pointers beyond the
  // horizon.
  if (g->m[6] * px + g->m[7] * py + g->m[8] < 0)
    for (double& v : g->m) v = -v;
  const double qw = g->m[6] * pointer.x + g->m[7] * pointer.y + g->m[8];
  if (!mappable(qw)) return std::nullopt;
  const double u = (g->m[0] * pointer.x + g->m[1] * pointer.y + g->m[2]) / qw;
  const double v = (g->m[3] * pointer.x + g->m[4] * pointer.y + g->m[5]) / qw;

  const double x0 = drag.rect.x, x1 = static_cast<double>(drag.rect.right());
  const double y0 = drag.rect.y, y1 = static_cast<double>(drag.rect.bottom());
  // Sides shorter than one pixel count as one, which keeps the divisions below finite.
  const double wd = std::max(x1 - x0, 1.0), hd = std::max(y1 - y0, 1.0);
  const std::size_t handle = drag.handle;
  // Handles 0, 6 and 7 move the left side and 2, 3 and 4 the right, with the opposite side as the
  // fixed line; an axis the handle doesn't touch keeps scale 1. With x from 0 to 100, handle 3 and
  // u = 150, sx is 1.5 about x = 0. A pointer past the fixed side gives a negative scale, which
  // mirrors the frame.
  double sx = 1, fx = x0, sy = 1, fy = y0;
  if (handle == 0 || handle == 6 || handle == 7) {
    sx = (x1 - u) / wd;
    fx = x1;
  } else if (handle == 2 || handle == 3 || handle == 4) {
    sx = (u - x0) / wd;
  }
  if (handle == 0 || handle == 1 || handle == 2) {
    sy = (y1 - v) / hd;
    fy = y1;
  } else if (handle == 4 || handle == 5 || handle == 6) {
    sy = (v - y0) / hd;
  }
  // Corner handles have even numbers. Both axes take the larger size but keep their own sign, so
  // (1.5, -0.5) becomes (1.5, -1.5) and a mirrored axis stays mirrored.
  if (shift && handle % 2 == 0) {
    const double m = std::max(std::abs(sx), std::abs(sy));
    sx = std::copysign(m, sx);
    sy = std::copysign(m, sy);
  }
  // S: scaling by (sx, sy) about (fx, fy).
  const Homography s{{sx, 0, fx - sx * fx, 0, sy, fy - sy * fy, 0, 0, 1}};
  // The scale acts first, in rectangle coordinates, and the starting map second; swapping them
  // would scale along the image axes instead.
  const Homography hs = kyr_core::compose(*h, s);
  Quad out;
  const Quad corners = rect_corners(drag.rect);
  for (std::size_t k = 0; k < 4; ++k) {
    const double w = hs.m[6] * corners[k].x + hs.m[7] * corners[k].y + hs.m[8];
    if (!mappable(w)) return std::nullopt;
    if (const auto p = hs.map_point(corners[k])) out[k] = *p;
  }
  // The loop above has already run, so its w checks apply to this result as well.
  if (h->to_affine()) {
    if (const std::optional<AffineF32> a = hs.to_affine()) return drag.rect.transformed_corners(*a);
  }
  return out;
}

// Works from the starting quad and the whole movement since the press, never from the current
// quad. Rounding therefore doesn't build up over a drag, and a rejected position has no effect on
// later ones.
std::optional<Quad> candidate_quad(const FrameDrag& drag, PointF pointer, bool shift) {
  const double dx = double{pointer.x} - drag.press.x, dy = double{pointer.y} - drag.press.y;
  Quad q = drag.start;
  switch (drag.kind) {
    case FrameDragKind::Move:
      // std::round takes halves away from zero: moves are always whole pixels.
      return kyr_core::transform_quad(
          q, AffineF32::translation(static_cast<float>(std::round(dx)), static_cast<float>(std::round(dy))));
    case FrameDragKind::Scale:
      return scaled_quad(drag, pointer, shift);
    case FrameDragKind::Rotate: {
      const auto [px, py] = quad_pivot(drag.start);
      // The difference can be off by a full turn, which is harmless because only its sine and
      // cosine are used.
      double angle = std::atan2(pointer.y - py, pointer.x - px) - std::atan2(drag.press.y - py, drag.press.x - px);
      // Snaps the turn made since the press, not the frame's final angle, to steps of 15 degrees:
      // a turn of 20 degrees becomes 15.
      if (shift) angle = std::round(angle / 0.2617994) * 0.2617994;
      return kyr_core::transform_quad(q, rotation_about(angle, px, py));
    }
    case FrameDragKind::Distort: {
      double mx = dx, my = dy;
      if (shift) {
        const double step = std::numbers::pi / 4;
        // Projects the movement on the nearest multiple of 45 degrees. A movement of (10, 6) lies
        // at about 31 degrees, snaps to 45 and becomes (8, 8).
        const double theta = std::round(std::atan2(dy, dx) / step) * step;
        const double along = dx * std::cos(theta) + dy * std::sin(theta);
        mx = along * std::cos(theta);
        my = along * std::sin(theta);
      }
      // Corner k has handle 2k, so halving an even handle gives its corner.
      PointF& corner = q[drag.handle / 2];
      corner = {static_cast<float>(corner.x + mx), static_cast<float>(corner.y + my)};
      return q;
    }
    case FrameDragKind::Perspective: {
      const std::size_t c = drag.handle / 2, next = (c + 1) % 4, prev = (c + 3) % 4;
      const auto u1 = unit(q[c], q[next]), u2 = unit(q[c], q[prev]);
      const double s1 = dx * u1[0] + dy * u1[1], s2 = dx * u2[0] + dy * u2[1];
      // The movement follows whichever of the two sides at the corner it runs along more, and a
      // tie goes to the side towards the next corner. The corner and the side's other end move by
      // opposite amounts, so the side's midpoint stays put: dragging corner 0 of a side from (0,
      // 0) to (100, 0) by (10, 3) gives (10, 0) and (90, 0).
      const bool first = std::abs(s1) >= std::abs(s2);
      const double s = first ? s1 : s2;
      const auto& u = first ? u1 : u2;
      PointF& other = q[first ? next : prev];
      q[c] = {static_cast<float>(q[c].x + s * u[0]), static_cast<float>(q[c].y + s * u[1])};
      other = {static_cast<float>(other.x - s * u[0]), static_cast<float>(other.y - s * u[1])};
      return q;
    }
    case FrameDragKind::Skew: {
      // Odd handle 2k + 1 sits on the side from corner k to the next. Both ends slide by the same
      // amount along that side, so its length and direction don't change.
      const std::size_t c = drag.handle / 2, next = (c + 1) % 4;
      const double ex = double{q[next].x} - q[c].x, ey = double{q[next].y} - q[c].y;
      const double length = std::hypot(ex, ey);
      // A side without length has no direction to slide along; the negated test also catches NaN.
      if (!(length > 0)) return std::nullopt;
      const double along = (dx * ex + dy * ey) / length;
      const float mx = static_cast<float>(along * ex / length), my = static_cast<float>(along * ey / length);
      for (const std::size_t k : {c, next}) q[k] = {q[k].x + mx, q[k].y + my};
      return q;
    }
  }
  return std::nullopt;
}

}  // namespace

Quad rect_corners(RectI rect) {
  const auto left = static_cast<float>(rect.x), top = static_cast<float>(rect.y);
  const auto right = static_cast<float>(rect.right()), bottom = static_cast<float>(rect.bottom());
  return {PointF{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

// Puts corner k at index 2k and the handle of the side after it at 2k + 1. Side handles are the
// mapped middles of the rectangle's sides, so in perspective they can lie away from the middle of
// the drawn side. The plain midpoint is used when there is no map or w is unusable.
std::array<PointF, 8> frame_handle_points(RectI rect, const Quad& quad) {
  const std::optional<Homography> h = Homography::rect_to_quad(rect, quad);
  const double x = rect.x, y = rect.y, w = rect.width, ht = rect.height;
  const std::array<std::array<double, 2>, 4> middles{
      {{x + w / 2, y}, {x + w, y + ht / 2}, {x + w / 2, y + ht}, {x, y + ht / 2}}};
  std::array<PointF, 8> out;
  for (std::size_t k = 0; k < 4; ++k) {
    out[2 * k] = quad[k];
    PointF middle = midpoint(quad[k], quad[(k + 1) % 4]);
    if (h) {
      const auto [mx, my] = middles[k];
      const double mw = h->m[6] * mx + h->m[7] * my + h->m[8];
      if (mappable(mw))
        middle = {static_cast<float>((h->m[0] * mx + h->m[1] * my + h->m[2]) / mw),
                  static_cast<float>((h->m[3] * mx + h->m[4] * my + h->m[5]) / mw)};
    }
    out[2 * k + 1] = middle;
  }
  return out;
}

FrameHit frame_hit_test(RectI rect, const Quad& quad, PointF point, float radius) {
  FrameHit hit;
  if (!(radius > 0) || rect.is_empty()) return hit;
  const std::array<PointF, 8> handles = frame_handle_points(rect, quad);
  // The lowest-numbered handle within reach wins where handles overlap on a small frame.
  for (std::size_t k = 0; k < handles.size(); ++k) {
    if (hit_distance(handles[k], point) <= radius) {
      hit.handle = k;
      break;
    }
  }
  // A point is inside a convex quad when it lies on the same side of all four edges. Either sign
  // is accepted because a flipped frame runs the other way round, and a point on an edge counts as
  // inside.
  bool all_positive = true, all_negative = true;
  for (const std::size_t k : {1, 2, 3, 0}) {
    const PointF a = quad[k], b = quad[(k + 1) % 4];
    const double cross = (double{b.x} - a.x) * (double{point.y} - a.y) - (double{b.y} - a.y) * (double{point.x} - a.x);
    all_positive = all_positive && cross >= 0;
    all_negative = all_negative && cross <= 0;
  }
  hit.inside = all_positive || all_negative;
  if (!hit.handle && !hit.inside) {
    for (const PointF corner : quad) hit.rotate_zone = hit.rotate_zone || hit_distance(corner, point) <= 4 * radius;
  }
  return hit;
}

// The secondary button wins over everything else. The command key matters only on a handle, and
// alt only together with it on a corner. A press that hits nothing at all still gives Move.
FrameDragKind frame_press_kind(const FrameHit& hit, bool secondary, bool command, bool alt) {
  if (secondary) return FrameDragKind::Rotate;
  if (hit.handle) {
    if (!command) return FrameDragKind::Scale;
    if (*hit.handle % 2 == 1) return FrameDragKind::Skew;
    return alt ? FrameDragKind::Perspective : FrameDragKind::Distort;
  }
  return hit.rotate_zone ? FrameDragKind::Rotate : FrameDragKind::Move;
}

FrameDrag begin_frame_drag(RectI rect, const Quad& quad, PointF press, FrameDragKind kind, std::size_t handle) {
  return {kind, handle, rect, quad, press, quad};
}

// When the candidate is missing or rejected, the last accepted quad stays current, so the frame
// holds still until the pointer returns to a workable position.
void drag_frame_quad(FrameDrag& drag, PointF pointer, bool shift) {
  if (const std::optional<Quad> q = candidate_quad(drag, pointer, shift); q && usable(*q)) drag.current = *q;
}

// Returns where the diagonals cross, which in perspective is the image of the rectangle's centre,
// unlike the mean of the corners. Nearly parallel diagonals have no stable crossing, so the mean
// is used for them.
std::array<double, 2> quad_pivot(const Quad& quad) {
  const double ax = quad[0].x, ay = quad[0].y, cx = quad[2].x, cy = quad[2].y;
  const double bx = quad[1].x, by = quad[1].y, dx = quad[3].x, dy = quad[3].y;
  const double d1x = cx - ax, d1y = cy - ay, d2x = dx - bx, d2y = dy - by;
  const double cross = d1x * d2y - d1y * d2x;
  if (std::abs(cross) < 1e-12) return {(ax + bx + cx + dx) / 4, (ay + by + cy + dy) / 4};
  const double t = ((bx - ax) * d2y - (by - ay) * d2x) / cross;
  return {ax + t * d1x, ay + t * d1y};
}

Quad quarter_turn_quad(const Quad& quad, bool counter_clockwise) {
  auto [gx, gy] = quad_pivot(quad);
  bool whole = true;
  for (const PointF p : quad) whole = whole && p.x == std::floor(p.x) && p.y == std::floor(p.y);
  const auto on_half = [](double v) { return std::abs(v - std::floor(v) - 0.5) < 1e-9; };
  // If both or neither of the pivot's coordinates lie on a half, whole corners already turn into
  // whole corners.
  if (whole && on_half(gx) != on_half(gy)) {
    // Half a pixel towards corner 0, so that whole-number corners stay whole.
    if (on_half(gx))
      gx += quad[0].x < gx ? -0.5 : 0.5;
    else
      gy += quad[0].y < gy ? -0.5 : 0.5;
  }
  Quad out;
  for (std::size_t k = 0; k < 4; ++k) {
    const double x = quad[k].x, y = quad[k].y;
    out[k] = counter_clockwise ? PointF{static_cast<float>(gx + (y - gy)), static_cast<float>(gy - (x - gx))}
                               : PointF{static_cast<float>(gx - (y - gy)), static_cast<float>(gy + (x - gx))};
  }
  return out;
}

float frame_rotation_degrees(const Quad& quad) {
  // Measures the side from corner 0 to corner 1. The minus sign makes counter-clockwise positive
  // although y points down, and -180 is folded to 180 so that each direction has one value.
  float r = static_cast<float>(-std::atan2(double{quad[1].y} - quad[0].y, double{quad[1].x} - quad[0].x) * 57.29578);
  if (r <= -180) r += 360;
  return r;
}

// Takes the angle to end at, not the amount to turn. Differences within 0.0001 of a whole number
// of quarters use corner turns, which avoid sine and cosine rounding.
std::optional<Quad> rotate_quad_to(const Quad& quad, float degrees) {
  const double delta = double{degrees} - frame_rotation_degrees(quad);
  const double turns = delta / 90;
  const double k = std::round(turns);
  if (std::abs(turns - k) < 1e-4) {
    // Brings negative counts into 0 to 3: -1 becomes 3 counter-clockwise quarters, the same as one
    // clockwise.
    const long quarters = ((static_cast<long>(k) % 4) + 4) % 4;
    Quad out = quad;
    for (long i = 0; i < quarters; ++i) out = quarter_turn_quad(out, true);
    return usable(out);
  }
  const auto [px, py] = quad_pivot(quad);
  // The sign changes because degrees count counter-clockwise here while rotation_about turns
  // clockwise.
  return usable(kyr_core::transform_quad(quad, rotation_about(-delta * std::numbers::pi / 180, px, py)));
}

// Only the order of the corners changes. The outline stays where it is, and the content is
// mirrored because each rectangle corner now maps to a different place.
std::optional<Quad> flip_quad(const Quad& quad, bool vertical) {
  return usable(vertical ? Quad{quad[3], quad[2], quad[1], quad[0]} : Quad{quad[1], quad[0], quad[3], quad[2]});
}

std::optional<Quad> apply_transform_command(const Quad& quad, const TransformCommand& command) {
  if (const auto* rotate = std::get_if<TransformCommand::Rotate>(&command.command))
    return rotate_quad_to(quad, rotate->degrees);
  if (const auto* flip = std::get_if<TransformCommand::Flip>(&command.command))
    return flip_quad(quad, flip->direction == kyr_doc::FlipDirection::Vertical);
  return usable(quarter_turn_quad(quad, !std::get<TransformCommand::Quarter>(command.command).clockwise));
}

std::vector<OverlayShape> frame_handle_shapes(RectI rect, const Quad& quad) {
  std::vector<OverlayShape> shapes;
  if (rect.is_empty()) return shapes;
  for (const PointF p : frame_handle_points(rect, quad)) shapes.emplace_back(OverlayShape::Handle{p});
  return shapes;
}

// The codes are tied to CursorHint: frame_cursor_hint adds 1 and casts the result, so they must
// change together with the order of its enumerators.
std::uint8_t frame_hover(RectI rect, const Quad& quad, const ToolInput& input) {
  const FrameHit hit = frame_hit_test(rect, quad, input.position, input.handle_radius);
  return hit.handle ? 1 : hit.rotate_zone ? 2 : 0;
}

CursorHint frame_cursor_hint(const std::optional<FrameDrag>& drag, std::uint8_t hover) {
  if (!drag) return static_cast<CursorHint>(hover + 1);
  switch (drag->kind) {
    case FrameDragKind::Move:
      return CursorHint::Move;
    case FrameDragKind::Rotate:
      return CursorHint::NoSystemCursor;
    default:
      return CursorHint::DiagonalResize;
  }
}

// Handle 0 stands in when none was hit. That can only happen for Move and Rotate, which don't read
// the handle.
FrameDrag press_frame(RectI rect, const Quad& quad, const ToolInput& input) {
  const FrameHit hit = frame_hit_test(rect, quad, input.position, input.handle_radius);
  return begin_frame_drag(rect, quad, input.position, frame_press_kind(hit, input.secondary, input.command, input.alt),
                          hit.handle.value_or(0));
}

// Goes from the starting quad back to the rectangle and on to the current quad, so the result maps
// image points at the press to where the drag has put them.
std::optional<Homography> frame_drag_change(const FrameDrag& drag) {
  const std::optional<Homography> start = Homography::rect_to_quad(drag.rect, drag.start);
  const std::optional<Homography> now = Homography::rect_to_quad(drag.rect, drag.current);
  if (!start || !now) return std::nullopt;
  const std::optional<Homography> back = start->inverse();
  if (!back) return std::nullopt;
  return kyr_core::compose(*now, *back);
}

std::optional<kyr_content::Affine> homography_affine(const Homography& h) {
  Homography t = h;
  // Dividing by the last element brings the bottom row to (0, 0, 1) for an affine map, so the
  // limits below don't depend on the matrix's overall factor. It is skipped when that element is
  // practically zero.
  if (std::abs(t.m[8]) >= 1e-300) {
    const double s = t.m[8];
    for (double& v : t.m) v /= s;
  }
  if (!(std::abs(t.m[6]) < 1e-12 && std::abs(t.m[7]) < 1e-12)) return std::nullopt;
  // The values are passed column by column, not in the row order of m.
  return kyr_content::Affine{t.m[0], t.m[3], t.m[1], t.m[4], t.m[2], t.m[5]};
}

// Goes through the unit square and gives nothing when the change needs perspective, as from a
// square to a trapezoid.
std::optional<kyr_content::Affine> affine_between_quads(const Quad& a, const Quad& b) {
  const std::optional<Homography> pa = Homography::square_to_quad(a), pb = Homography::square_to_quad(b);
  if (!pa || !pb) return std::nullopt;
  const std::optional<Homography> inverse = pa->inverse();
  if (!inverse) return std::nullopt;
  return homography_affine(kyr_core::compose(*pb, *inverse));
}

// Must run before the transform changes the mask, since it records the mask as it is now. An index
// past the last layer gives an empty list, and asking for shapes on a mask that isn't a vector one
// adds no entry.
std::vector<kyr_doc::HistoryEntry> capture_transform_before(kyr_doc::BlobStore& store,
                                                            const kyr_doc::Document& document, std::size_t layer,
                                                            bool pixels, bool shapes) {
  std::vector<kyr_doc::HistoryEntry> entries;
  if (layer >= document.layers.size()) return entries;
  const std::optional<kyr_doc::LayerMask>& mask = document.layers[layer].mask;
  if (shapes && mask) {
    if (const auto* vector = std::get_if<kyr_doc::LayerMask::Vector>(&mask->kind)) {
      entries.emplace_back(kyr_doc::HistoryEntry::SetVectorMaskShapes{vector->shapes, layer, vector->transform});
    }
  }
  if (pixels) {
    // Unlike shapes, pixels may be requested only for a layer that has a mask, because its surface
    // is read next.
    KYR_CHECK(mask.has_value(), "captured part exists");
    entries.emplace_back(
        kyr_doc::capture_tiles(store, mask->surface(), layer, true, {0, 0, document.width, document.height}));
  }
  return entries;
}

}  // namespace kyr_tools
