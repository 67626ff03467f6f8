#include "kyr_core/spline.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "kyr_core/check.hpp"

namespace kyr_core {

namespace {

// Sorts stably by x in the IEEE total order (−0 before +0), then keeps of every
// run of equal x (ordinary float equality) the first point.
template <typename Point>
void sort_and_dedup(std::vector<Point>& points) {
  std::ranges::stable_sort(points, [](const Point& a, const Point& b) { return std::strong_order(a.x, b.x) < 0; });
  const auto tail = std::ranges::unique(points, [](const Point& kept, const Point& p) { return kept.x == p.x; });
  points.erase(tail.begin(), tail.end());
}

std::vector<PointF> identity_points() { return {{0, 0}, {1, 1}}; }

}  // namespace

Spline::Spline(std::span<const PointD> points) {
  std::vector<PointD> sorted(points.begin(), points.end());
  sort_and_dedup(sorted);
  const std::size_t n = sorted.size();
  xs_.resize(n);
  ys_.resize(n);
  y2_.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    xs_[i] = sorted[i].x;
    ys_[i] = sorted[i].y;
  }
  if (n < 2) return;

  // Tridiagonal solve for the second derivatives, natural end conditions.
  const std::vector<double>& x = xs_;
  const std::vector<double>& y = ys_;
  std::vector<double> u(n, 0.0);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * y2_[i - 1] + 2.0;
    y2_[i] = (sig - 1.0) / p;
    const double slope_diff = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    u[i] = (6.0 * slope_diff / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
  }
  y2_[n - 1] = 0.0;
  for (std::size_t k = n - 1; k-- > 0;) y2_[k] = y2_[k] * y2_[k + 1] + u[k];
}

double Spline::eval(double x) const {
  const std::size_t n = xs_.size();
  if (n == 0) return x;
  if (n == 1) return ys_[0];
  // Comparisons with NaN are false, so the bisection always ends.
  std::size_t lo = 0, hi = n - 1;
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (xs_[mid] > x)
      hi = mid;
    else
      lo = mid;
  }
  const double h = xs_[hi] - xs_[lo];
  const double a = (xs_[hi] - x) / h;
  const double b = (x - xs_[lo]) / h;
  return a * ys_[lo] + b * ys_[hi] + ((a * a * a - a) * y2_[lo] + (b * b * b - b) * y2_[hi]) * (h * h) / 6.0;
}

CurveTable curve_lut(std::span<const PointF> points) {
  CurveTable table;
  // A point with a NaN coordinate has no place on the curve and would poison
  // every sample; it is left out like a point that was never there.
  for (PointF p : points) {
    if (std::isnan(p.x) || std::isnan(p.y)) continue;
    table.points.push_back({std::clamp(p.x, 0.0f, 1.0f), std::clamp(p.y, 0.0f, 1.0f)});
  }
  if (table.points.size() == 1) table.points = identity_points();
  sort_and_dedup(table.points);
  if (table.points.size() < 2) table.points = identity_points();

  std::vector<PointD> knots;
  knots.reserve(table.points.size());
  for (PointF p : table.points) knots.push_back({p.x, p.y});
  const Spline spline(knots);
  const PointF first = table.points.front(), last = table.points.back();

  const auto value_at = [&](float g) {
    float v;
    if (first.x >= g)
      v = first.y;
    else if (last.x <= g)
      v = last.y;
    else
      v = static_cast<float>(spline.eval(g));
    return std::clamp(v, 0.0f, 1.0f);
  };
  for (std::size_t i = 0; i < curve_table_size; ++i) table.samples[i] = value_at(static_cast<float>(i) / 256.0f);
  return table;
}

float curve_lut_sample(std::span<const float> samples, float x) {
  KYR_CHECK(samples.size() >= curve_table_size, "curve table needs 257 samples");
  // NaN reads as 0 rather than reaching the float-to-index conversion.
  x = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
  const float scaled = x * 256.0f;
  const auto i = static_cast<std::size_t>(scaled);
  if (i >= 256) return samples[256];
  return samples[i] + (scaled - static_cast<float>(i)) * (samples[i + 1] - samples[i]);
}

}  // namespace kyr_core
