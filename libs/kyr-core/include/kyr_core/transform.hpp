#pragma once
// Projective transforms: the 3 × 3 homography behind free and perspective
// transforms, built from a rectangle and the quad it is dragged onto, and the
// checks that decide whether a dragged quad may be used.

#include <array>
#include <cstdint>
#include <optional>

#include "kyr_core/geometry.hpp"
#include "kyr_core/rect.hpp"

namespace kyr_core {

struct WarpPlan;

// Four corners in order around the shape: the images of the rectangle's
// top-left, top-right, bottom-right and bottom-left corners.
using Quad = std::array<PointF, 4>;

// An exact integer map in the AffineF32 order: a, b, c, d each −1, 0 or 1,
// e, f the whole-pixel offset.
struct PixelMap {
  std::int32_t a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  friend constexpr bool operator==(PixelMap, PixelMap) = default;
};

// Why a quad cannot be used, in the order the checks run.
enum class QuadProblem : std::uint8_t { NonFinite, NotConvex, Degenerate };

// Nine entries in row order: x' = (m0·x + m1·y + m2) / w, y' = (m3·x + m4·y + m5) / w
// with w = m6·x + m7·y + m8. A point maps only when w > 1e-9; at or behind the
// horizon it is unmappable and never divided. Default-constructed: the identity.
struct Homography {
  std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};

  // None when w ≤ 1e-9; computed in double, rounded to float.
  std::optional<PointF> map_point(PointF p) const;
  // None when the determinant is not finite or is tiny relative to the entries.
  std::optional<Homography> inverse() const;
  // Maps the unit square (0,0), (1,0), (1,1), (0,1) onto the quad's corners.
  static std::optional<Homography> square_to_quad(const Quad& quad);
  // Maps the rectangle's corners onto the quad's corners, normalised to m8 = 1.
  static std::optional<Homography> rect_to_quad(RectI rect, const Quad& quad);
  // Integer bounds of the mapped rectangle with a one-pixel margin; (0, 0, 0, 0)
  // when the rectangle is empty or a corner cannot be mapped.
  RectI map_rect_bounds(RectI rect) const;
  // The equal affine, when there is no perspective part.
  std::optional<AffineF32> to_affine() const;
  // Present when whole pixels land on whole pixels: an integer translation with
  // a quarter turn, half turn or mirror.
  std::optional<PixelMap> exact_pixel_map() const;
  // A prepared warp of the source rectangle through this forward map (warp.hpp).
  std::optional<WarpPlan> warp_plan(RectI source, bool bilinear) const;

  friend constexpr bool operator==(const Homography&, const Homography&) = default;
};

// g ∘ t: t first, then g.
Homography compose(const Homography& g, const Homography& t);

// Each corner mapped through t, coordinates within 0.001 of a whole number snapped to it.
Quad transform_quad(const Quad& corners, AffineF32 t);

// None when the quad is usable, else the first problem found.
std::optional<QuadProblem> classify_quad(const Quad& quad);

}  // namespace kyr_core
