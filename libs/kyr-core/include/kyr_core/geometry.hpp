#pragma once
// Small single-precision geometry shared by the path rasteriser and the transforms.

#include <cstdint>

namespace kyr_core {

struct PointF {
  float x = 0;
  float y = 0;
  friend constexpr bool operator==(PointF, PointF) = default;
};

// Left, top, right, bottom.
struct RectF {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  constexpr float width() const { return right - left; }
  constexpr float height() const { return bottom - top; }
  friend constexpr bool operator==(RectF, RectF) = default;
};

// The rasteriser's 2 × 3 transform: x' = a·x + c·y + e, y' = b·x + d·y + f.
struct AffineF32 {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static constexpr AffineF32 identity() { return {}; }
  static constexpr AffineF32 translation(float tx, float ty) { return {1, 0, 0, 1, tx, ty}; }
  constexpr PointF map(PointF p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }

  friend constexpr bool operator==(AffineF32, AffineF32) = default;
};

}  // namespace kyr_core
