/*
 * Maps points and rectangles through 3 × 3 projective matrices and builds such matrices from
 * quads. A matrix is stored row by row in m, and a point maps to the first two rows divided by the
 * third, w, which has to be positive. rect_to_quad chains a rectangle-to-unit-square scaling with
 * square_to_quad. to_affine and exact_pixel_map recognise the simpler maps that need no division,
 * after scaling the matrix so that m[8] is 1. Failure is reported as nullopt or an empty
 * rectangle, and classify_quad names what is wrong with a quad.
 */
#include "kyr_core/transform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kyr_core {

namespace {

// At or behind the horizon below this; also false for NaN, so nothing unmappable is divided.
constexpr bool mappable(double w) { return w > 1e-9; }

// Entries divided by m8 unless it is (nearly) zero.
Homography normalised(Homography h) {
  // The comparison is false for NaN, so a matrix with a NaN or vanishing m[8] comes back unscaled,
  // and affine_part_only then rejects it.
  if (std::abs(h.m[8]) >= 1e-300) {
    const double s = h.m[8];
    for (double& v : h.m) v /= s;
  }
  return h;
}

// Expects a matrix that has been through normalised(), since it compares m[8] with 1. NaN in the
// bottom row fails the comparisons, so it counts as not affine.
bool affine_part_only(const Homography& h) {
  return std::abs(h.m[6]) < 1e-12 && std::abs(h.m[7]) < 1e-12 && std::abs(h.m[8] - 1) < 1e-12;
}

}  // namespace

// Row-by-column product a · b: the result applies b first and then a. Swapping the arguments gives
// a different map.
Homography compose(const Homography& a, const Homography& b) {
  Homography out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out.m[r * 3 + c] = a.m[r * 3] * b.m[c] + a.m[r * 3 + 1] * b.m[3 + c] + a.m[r * 3 + 2] * b.m[6 + c];
  return out;
}

std::optional<PointF> Homography::map_point(PointF p) const {
  const double x = p.x, y = p.y;
  const double w = m[6] * x + m[7] * y + m[8];
  if (!mappable(w)) return std::nullopt;
  return PointF{static_cast<float>((m[0] * x + m[1] * y + m[2]) / w),
                static_cast<float>((m[3] * x + m[4] * y + m[5]) / w)};
}

std::optional<Homography> Homography::inverse() const {
  const double det =
      m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
  // NaN has to be caught here, because the singularity comparison below is false for it and would
  // let it through.
  if (!std::isfinite(det)) return std::nullopt;
  // A 3 × 3 determinant grows with the cube of its entries, so the limit does too: a largest entry
  // of 1000 gives 1e9 · 1e-12 = 0.001. Starting at 1 keeps the limit from dropping below 1e-12 for
  // small entries.
  double s = 1;
  for (double v : m) s = std::max(s, std::abs(v));
  // Singular relative to the matrix's own scale, not to an absolute epsilon.
  if (std::abs(det) < s * s * s * 1e-12) return std::nullopt;
  // The transposed cofactors divided by the determinant. The result is not rescaled, so its m[8]
  // need not be 1.
  return Homography{{
      (m[4] * m[8] - m[5] * m[7]) / det,
      (m[2] * m[7] - m[1] * m[8]) / det,
      (m[1] * m[5] - m[2] * m[4]) / det,
      (m[5] * m[6] - m[3] * m[8]) / det,
      (m[0] * m[8] - m[2] * m[6]) / det,
      (m[2] * m[3] - m[0] * m[5]) / det,
      (m[3] * m[7] - m[4] * m[6]) / det,
      (m[1] * m[6] - m[0] * m[7]) / det,
      (m[0] * m[4] - m[1] * m[3]) / det,
  }};
}

// Sends (0, 0), (1, 0), (1, 1) and (0, 1) to quad[0] … quad[3], so the corner order matters.
std::optional<Homography> Homography::square_to_quad(const Quad& quad) {
  const double x0 = quad[0].x, y0 = quad[0].y, x1 = quad[1].x, y1 = quad[1].y;
  const double x2 = quad[2].x, y2 = quad[2].y, x3 = quad[3].x, y3 = quad[3].y;
  // Both sums are zero exactly when the quad is a parallelogram. Within 0.001 the bottom row is
  // set to 0, 0, 1, which keeps the map affine for to_affine and exact_pixel_map; corner 2 may
  // then be missed by that much.
  const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
  if (std::abs(sx) <= 0.001 && std::abs(sy) <= 0.001) {
    return Homography{{x1 - x0, x3 - x0, x0, y1 - y0, y3 - y0, y0, 0, 0, 1}};
  }
  const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
  // Cross product of the two edges meeting at corner 2; it vanishes when corners 1, 2 and 3 lie on
  // one line.
  const double den = dx1 * dy2 - dx2 * dy1;
  if (std::abs(den) < 1e-12) return std::nullopt;
  // For (0, 0), (4, 0), (3, 3), (0, 4): sx = sy = −1 and den = −8, so g = h = 0.5. The matrix then
  // has m[0] = m[4] = 6, and (1, 1) maps to (6 / 2, 6 / 2) = (3, 3).
  const double g = (sx * dy2 - dx2 * sy) / den;
  const double h = (dx1 * sy - sx * dy1) / den;
  return Homography{{x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0, g, h, 1}};
}

std::optional<Homography> Homography::rect_to_quad(RectI rect, const Quad& quad) {
  if (rect.is_empty()) return std::nullopt;
  const std::optional<Homography> square = square_to_quad(quad);
  if (!square) return std::nullopt;
  const double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
  // The rectangle onto the unit square: (X, Y) → ((X − x) / w, (Y − y) / h).
  const Homography to_unit{{1 / w, 0, -x / w, 0, 1 / h, -y / h, 0, 0, 1}};
  return normalised(compose(*square, to_unit));
}

RectI Homography::map_rect_bounds(RectI rect) const {
  if (rect.is_empty()) return {};
  const double left = rect.x, top = rect.y;
  const double right = static_cast<double>(rect.right()), bottom = static_cast<double>(rect.bottom());
  const double xs[4] = {left, right, right, left};
  const double ys[4] = {top, top, bottom, bottom};
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  double max_x = -min_x, max_y = -min_x;
  for (int k = 0; k < 4; ++k) {
    const double w = m[6] * xs[k] + m[7] * ys[k] + m[8];
    // One corner at or behind the horizon gives up the whole result, as the image of such a
    // rectangle has no finite bounds.
    if (!mappable(w)) return {};
    const double px = (m[0] * xs[k] + m[1] * ys[k] + m[2]) / w;
    const double py = (m[3] * xs[k] + m[4] * ys[k] + m[5]) / w;
    // A NaN entry leaves nothing to bound (and no integer to convert to).
    if (std::isnan(px) || std::isnan(py)) return {};
    min_x = std::min(min_x, px);
    min_y = std::min(min_y, py);
    max_x = std::max(max_x, px);
    max_y = std::max(max_y, py);
  }
  // Clamping comes before the cast because converting an out-of-range double to an integer is
  // undefined. At ±1e8 the padded origin still fits 32 bits signed and the extent 32 bits
  // unsigned.
  const auto to_int = [](double v) { return static_cast<std::int64_t>(std::clamp(v, -1e8, 1e8)); };
  const std::int64_t fx = to_int(std::floor(min_x)), fy = to_int(std::floor(min_y));
  const std::int64_t cx = to_int(std::ceil(max_x)), cy = to_int(std::ceil(max_y));
  // One pixel of padding on each side: under the identity, 0 … 10 gives fx = 0 and cx = 10, hence
  // origin −1 and width 12.
  return {static_cast<std::int32_t>(fx - 1), static_cast<std::int32_t>(fy - 1),
          static_cast<std::uint32_t>(std::max<std::int64_t>(cx - fx + 2, 0)),
          static_cast<std::uint32_t>(std::max<std::int64_t>(cy - fy + 2, 0))};
}

// The output order runs down the columns (m0, m3, m1, m4, then the shift), matching how
// transform_quad reads a … f.
std::optional<AffineF32> Homography::to_affine() const {
  const Homography h = normalised(*this);
  if (!affine_part_only(h)) return std::nullopt;
  return AffineF32{static_cast<float>(h.m[0]), static_cast<float>(h.m[3]), static_cast<float>(h.m[1]),
                   static_cast<float>(h.m[4]), static_cast<float>(h.m[2]), static_cast<float>(h.m[5])};
}

// Accepts only whole-pixel shifts combined with quarter turns or mirrorings, where each
// destination pixel is one source pixel.
std::optional<PixelMap> Homography::exact_pixel_map() const {
  const Homography h = normalised(*this);
  if (!affine_part_only(h)) return std::nullopt;
  std::int32_t linear[4];  // m0, m3, m1, m4: the AffineF32 order
  const double entries[4] = {h.m[0], h.m[3], h.m[1], h.m[4]};
  for (int k = 0; k < 4; ++k) {
    const double r = std::round(entries[k]);
    // Written as a negated comparison so that NaN is rejected too; what passes rounds to −1, 0 or
    // 1.
    if (!(std::abs(entries[k] - r) <= 1e-6) || std::abs(r) > 1) return std::nullopt;
    linear[k] = static_cast<std::int32_t>(r);
  }
  const auto [a, b, c, d] = linear;
  // Exactly one diagonal may be filled: (1, 0, 0, 1) and the quarter turn (0, 1, −1, 0) pass,
  // while (1, 1, 0, 1), a shear, does not.
  if (a != 0 ? (d == 0 || b != 0 || c != 0) : (b == 0 || c == 0 || d != 0)) return std::nullopt;
  std::int32_t offset[2];
  const double shifts[2] = {h.m[2], h.m[5]};
  for (int k = 0; k < 2; ++k) {
    const double r = std::round(shifts[k]);
    if (!(std::abs(shifts[k] - r) <= 1e-4)) return std::nullopt;
    // An offset no pixel coordinate can take is not a pixel map.
    if (!(std::abs(r) <= std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    offset[k] = static_cast<std::int32_t>(r);
  }
  return PixelMap{a, b, c, d, offset[0], offset[1]};
}

Quad transform_quad(const Quad& corners, AffineF32 t) {
  const auto snap = [](float v) {
    const float r = std::round(v);
    return std::abs(v - r) <= 0.001f ? r : v;
  };
  Quad out;
  for (std::size_t k = 0; k < 4; ++k) {
    const PointF p = corners[k];
    out[k] = {snap(t.e + (t.a * p.x + t.c * p.y)), snap(t.f + (t.b * p.x + t.d * p.y))};
  }
  return out;
}

std::array<PointF, 4> RectI::transformed_corners(AffineF32 t) const {
  const auto left = static_cast<float>(x), top = static_cast<float>(y);
  const auto right_edge = static_cast<float>(right()), bottom_edge = static_cast<float>(bottom());
  return transform_quad({PointF{left, top}, {right_edge, top}, {right_edge, bottom_edge}, {left, bottom_edge}}, t);
}

// Returns nullopt for a usable quad. The finite check runs first because NaN would slip through
// the comparisons below.
std::optional<QuadProblem> classify_quad(const Quad& quad) {
  for (const PointF p : quad)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return QuadProblem::NonFinite;

  double turning_sum = 0, largest_interior = 0;
  int previous_sign = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const PointF prev = quad[(k + 3) % 4], here = quad[k], next = quad[(k + 1) % 4];
    const double in_x = double{here.x} - prev.x, in_y = double{here.y} - prev.y;
    const double out_x = double{next.x} - here.x, out_y = double{next.y} - here.y;
    if ((in_x == 0 && in_y == 0) || (out_x == 0 && out_y == 0)) return QuadProblem::Degenerate;
    const double cross = in_x * out_y - in_y * out_x;
    // Zero means the path goes straight on or doubles back at this corner, so there is no turning
    // direction to compare.
    if (cross == 0) return QuadProblem::Degenerate;
    const int sign = cross > 0 ? 1 : -1;
    if (k > 0 && sign != previous_sign) return QuadProblem::NotConvex;
    previous_sign = sign;
    // The angle by which the path turns here, in 0 … π; the interior angle is 180° minus it. A
    // square turns 90° four times, giving 2π in total.
    const double turning = std::atan2(std::abs(cross), in_x * out_x + in_y * out_y);
    turning_sum += turning;
    largest_interior = std::max(largest_interior, 180 - turning * 57.29577951308232);
  }
  // Convex corners that all turn one way still wind more than once when the quad crosses itself.
  if (std::abs(turning_sum - 2 * std::numbers::pi) > 1e-6) return QuadProblem::NotConvex;
  // An almost straight corner leaves the quad close to a triangle.
  if (largest_interior >= 177) return QuadProblem::Degenerate;

  // Shoelace sum, signed by winding direction, hence the absolute value. A unit square sums to 2,
  // area 1.
  double twice_area = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const PointF a = quad[k], b = quad[(k + 1) % 4];
    twice_area += double{a.x} * b.y - double{b.x} * a.y;
  }
  if (std::abs(twice_area) / 2 < 0.001) return QuadProblem::Degenerate;
  return std::nullopt;
}

}  // namespace kyr_core
