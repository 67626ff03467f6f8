#pragma once
// Response curves: the natural cubic spline through a few control points, and
// the same curve on [0, 1] baked into a table for fast lookup.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "kyr_core/geometry.hpp"

namespace kyr_core {

struct PointD {
  double x = 0;
  double y = 0;
  friend constexpr bool operator==(PointD, PointD) = default;
};

// The natural cubic spline (zero curvature at both ends) through points sorted
// by x. Of several points with the same x only the first in sorted order is kept.
class Spline {
 public:
  // No knots: evaluates as the identity.
  Spline() = default;
  explicit Spline(std::span<const PointD> points);

  // Outside the knots the first or last cubic piece is extrapolated.
  double eval(double x) const;

  std::span<const double> xs() const { return xs_; }
  std::span<const double> ys() const { return ys_; }
  // Second derivative at each knot; 0 at the first and last.
  std::span<const double> y2() const { return y2_; }

 private:
  std::vector<double> xs_;
  std::vector<double> ys_;
  std::vector<double> y2_;
};

inline constexpr std::size_t curve_table_size = 257;

// A response curve on [0, 1]: samples[i] is its value at x = i / 256.
struct CurveTable {
  // The cleaned control points (inside [0, 1], sorted by x, distinct x, at least
  // two), kept for editors to show.
  std::vector<PointF> points;
  std::array<float, curve_table_size> samples{};
};

// The table of the spline through the points, flat left of the first point and
// right of the last; the identity when fewer than two distinct points remain.
CurveTable curve_lut(std::span<const PointF> points);

// The curve at x clamped to [0, 1], linear between samples. samples must hold
// all 257 samples.
float curve_lut_sample(std::span<const float> samples, float x);

}  // namespace kyr_core
