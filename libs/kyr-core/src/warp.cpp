#include "kyr_core/warp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kyr_core/mask.hpp"
#include "kyr_core/parallel.hpp"
#include "sampling.hpp"

namespace kyr_core {

namespace {

// Where the centre of destination pixel (x, y) comes from in the source.
struct SourcePoint {
  double x, y, w;
};

// None at or behind the horizon (w ≤ 1e-9, or NaN).
std::optional<SourcePoint> source_of(const Homography& inverse, std::int64_t x, std::int64_t y) {
  const auto& m = inverse.m;
  const double cx = static_cast<double>(x) + 0.5, cy = static_cast<double>(y) + 0.5;
  const double w = m[6] * cx + m[7] * cy + m[8];
  if (!(w > 1e-9)) return std::nullopt;
  return SourcePoint{(m[0] * cx + m[1] * cy + m[2]) / w, (m[3] * cx + m[4] * cy + m[5]) / w, w};
}

// Sub-samples per axis for a footprint whose squared edge length is `squared`: ⌊√·⌋ in 1 … 4.
int steps_for(double squared) {
  const double length = std::sqrt(squared);
  if (!(length >= 2)) return 1;  // also NaN
  return length >= 4 ? 4 : static_cast<int>(length);
}

// How one destination pixel is sampled: the sub-sample grid over the
// parallelogram it covers in the source. Magnified and mildly minified pixels
// take one sample at the mapped centre; otherwise a grid of up to 4 × 4 is
// centred in the parallelogram. It depends on the pixel only through the
// local derivatives, which an affine map keeps the same everywhere.
struct Footprint {
  int nx = 1, ny = 1;
  double ax = 0, ay = 0, bx = 0, by = 0;
  // From the mapped centre to the first sub-sample.
  double back_x = 0, back_y = 0;
  bool single = true;
};

Footprint footprint_at(const Homography& inverse, SourcePoint p) {
  const auto& m = inverse.m;
  const double dsx_dx = (m[0] - m[6] * p.x) / p.w, dsy_dx = (m[3] - m[6] * p.y) / p.w;
  const double dsx_dy = (m[1] - m[7] * p.x) / p.w, dsy_dy = (m[4] - m[7] * p.y) / p.w;
  const double a = dsx_dx * dsx_dx + dsy_dx * dsy_dx;
  const double b = dsx_dy * dsx_dy + dsy_dy * dsy_dy;
  Footprint f;
  if (a < 4 && b < 4) return f;
  f.single = false;
  f.nx = steps_for(a);
  f.ny = steps_for(b);
  f.ax = dsx_dx / f.nx, f.ay = dsy_dx / f.nx;
  f.bx = dsx_dy / f.ny, f.by = dsy_dy / f.ny;
  f.back_x = ((dsx_dx - f.ax) + dsx_dy - f.bx) * 0.5;
  f.back_y = ((dsy_dx - f.ay) + dsy_dy - f.by) * 0.5;
  return f;
}

// Calls sample(x, y) at each sub-sample position of one destination pixel, in
// source coordinates shifted by (−ox, −oy), and returns how many there were.
template <typename Sample>
int sample_footprint(const Footprint& f, SourcePoint p, double ox, double oy, Sample&& sample) {
  if (f.single) {
    sample(static_cast<float>(p.x - ox), static_cast<float>(p.y - oy));
    return 1;
  }
  const double x0 = p.x - f.back_x - ox;
  const double y0 = p.y - f.back_y - oy;
  for (int j = 0; j < f.ny; ++j)
    for (int i = 0; i < f.nx; ++i)
      sample(static_cast<float>(x0 + i * f.ax + j * f.bx), static_cast<float>(y0 + i * f.ay + j * f.by));
  return f.nx * f.ny;
}

template <typename Sample>
int sample_footprint(const Homography& inverse, SourcePoint p, double ox, double oy, Sample&& sample) {
  return sample_footprint(footprint_at(inverse, p), p, ox, oy, sample);
}

// Whether the map's derivatives, and so every pixel's footprint, are the same everywhere.
bool is_affine(const Homography& h) { return h.m[6] == 0 && h.m[7] == 0; }

// One destination pixel through the plan, given where its centre maps and its footprint.
ColorBgra sample_mapped(const WarpPlan& plan, const Surface& src, SourcePoint p, const Footprint& footprint) {
  const double ox = plan.source.x, oy = plan.source.y;
  if (!plan.supersample) {
    const auto fx = static_cast<float>(p.x - ox), fy = static_cast<float>(p.y - oy);
    if (!(fx >= 0) || !(double{fx} < src.width()) || !(fy >= 0) || !(double{fy} < src.height())) return transparent;
    return src.at(static_cast<std::uint32_t>(fx), static_cast<std::uint32_t>(fy));
  }
  const ColorBgra* pixels = src.pixels().data();
  const std::uint32_t width = src.width(), height = src.height();
  PremulSum total;
  const int count = sample_footprint(footprint, p, ox, oy, [&](float sx, float sy) {
    const PremulSum s = detail::bilinear_sum(pixels, width, height, sx, sy);
    total.b += s.b;
    total.g += s.g;
    total.r += s.r;
    total.a += s.a;
  });
  if (!(total.a > 0)) return transparent;
  return {detail::round_byte(total.b / total.a), detail::round_byte(total.g / total.a),
          detail::round_byte(total.r / total.a), detail::round_byte(total.a / static_cast<float>(count))};
}

// Bilinear sample of mask bytes, taps outside counting 0.
float mask_bilinear(const std::uint8_t* bytes, std::uint32_t width, std::uint32_t height, float x, float y) {
  const float u = x - 0.5f, v = y - 0.5f;
  if (!(u >= -1.0f) || !(double{u} < width) || !(v >= -1.0f) || !(double{v} < height)) return 0;
  const std::int64_t i = u < 0 ? -1 : static_cast<std::int64_t>(u);  // floor
  const std::int64_t j = v < 0 ? -1 : static_cast<std::int64_t>(v);
  const float fx = u - static_cast<float>(i), fy = v - static_cast<float>(j);
  const auto tap = [&](std::int64_t tx, std::int64_t ty) -> float {
    if (tx < 0 || ty < 0 || tx >= width || ty >= height) return 0;
    return bytes[static_cast<std::size_t>(ty) * width + tx];
  };
  return (1 - fy) * ((1 - fx) * tap(i, j) + fx * tap(i + 1, j)) +
         fy * ((1 - fx) * tap(i, j + 1) + fx * tap(i + 1, j + 1));
}

// The rectangle grown by one pixel on every side, saturating at the coordinate limits.
RectI grown_by_one(RectI r) {
  constexpr std::int64_t min_coord = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t max_extent = std::numeric_limits<std::uint32_t>::max();
  return {static_cast<std::int32_t>(std::max<std::int64_t>(std::int64_t{r.x} - 1, min_coord)),
          static_cast<std::int32_t>(std::max<std::int64_t>(std::int64_t{r.y} - 1, min_coord)),
          static_cast<std::uint32_t>(std::min<std::int64_t>(std::int64_t{r.width} + 2, max_extent)),
          static_cast<std::uint32_t>(std::min<std::int64_t>(std::int64_t{r.height} + 2, max_extent))};
}

}  // namespace

std::optional<WarpPlan> Homography::warp_plan(RectI source, bool bilinear) const {
  if (source.is_empty()) return std::nullopt;
  const double cx = source.x + source.width / 2.0, cy = source.y + source.height / 2.0;
  const double wc = m[6] * cx + m[7] * cy + m[8];
  if (!(wc > 1e-9)) return std::nullopt;
  std::optional<Homography> inv = inverse();
  if (!inv) return std::nullopt;
  // The inverse is only defined up to scale; pick the sign that sees the source centre.
  const double mx = (m[0] * cx + m[1] * cy + m[2]) / wc, my = (m[3] * cx + m[4] * cy + m[5]) / wc;
  if (inv->m[6] * mx + inv->m[7] * my + inv->m[8] < 0)
    for (double& v : inv->m) v = -v;

  WarpPlan plan{.inverse = *inv, .source = source, .dest_bounds = {}, .supersample = bilinear};
  // Whole-pixel maps copy pixels exactly.
  if (exact_pixel_map()) plan.supersample = false;
  plan.dest_bounds = map_rect_bounds(grown_by_one(source));
  if (plan.dest_bounds.is_empty()) plan.dest_bounds = map_rect_bounds(source);
  return plan;
}

PremulSum sample_bilinear(const Surface& surface, float x, float y) {
  return detail::bilinear_sum(surface.pixels().data(), surface.width(), surface.height(), x, y);
}

ColorBgra sample_perspective(const WarpPlan& plan, const Surface& src, std::int32_t x, std::int32_t y) {
  const std::optional<SourcePoint> p = source_of(plan.inverse, x, y);
  if (!p) return transparent;
  return sample_mapped(plan, src, *p, plan.supersample ? footprint_at(plan.inverse, *p) : Footprint{});
}

void sample_perspective_row(const WarpPlan& plan, const Surface& src, std::int32_t x0, std::int32_t y,
                            std::span<ColorBgra> out) {
  const bool affine = is_affine(plan.inverse);
  std::optional<Footprint> shared;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::optional<SourcePoint> p = source_of(plan.inverse, std::int64_t{x0} + static_cast<std::int64_t>(i), y);
    if (!p) {
      out[i] = transparent;
      continue;
    }
    if (!plan.supersample) {
      out[i] = sample_mapped(plan, src, *p, Footprint{});
    } else if (affine) {
      if (!shared) shared = footprint_at(plan.inverse, *p);
      out[i] = sample_mapped(plan, src, *p, *shared);
    } else {
      out[i] = sample_mapped(plan, src, *p, footprint_at(plan.inverse, *p));
    }
  }
}

Mask Mask::warped(const Homography& forward) const {
  const std::optional<WarpPlan> plan = forward.warp_plan(bounds(), true);
  if (!plan) return Mask(width_, height_);
  const RectI d = plan->dest_bounds;
  const std::int64_t x0 = std::max<std::int64_t>(d.x, 0), x1 = std::min<std::int64_t>(d.right(), width_);
  const std::int64_t y0 = std::max<std::int64_t>(d.y, 0), y1 = std::min<std::int64_t>(d.bottom(), height_);
  if (x0 >= x1 || y0 >= y1) return Mask(width_, height_);

  PixelBuffer<std::uint8_t> out(data_.size());
  const std::uint8_t* src = data_.data();
  const std::uint32_t w = width_, h = height_;
  const Homography& inverse = plan->inverse;
  const bool supersample = plan->supersample;
  parallel_rows(static_cast<std::uint32_t>(y1 - y0), 8, [&](std::uint32_t r0, std::uint32_t r1) {
    for (std::int64_t y = y0 + r0; y < y0 + r1; ++y) {
      std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * w;
      for (std::int64_t x = x0; x < x1; ++x) {
        const std::optional<SourcePoint> p = source_of(inverse, x, y);
        if (!p) continue;
        if (!supersample) {
          if (!(p->x >= 0) || !(p->x < w) || !(p->y >= 0) || !(p->y < h)) continue;
          row[x] = src[static_cast<std::size_t>(p->y) * w + static_cast<std::size_t>(p->x)];
          continue;
        }
        float sum = 0;
        const int count =
            sample_footprint(inverse, *p, 0, 0, [&](float sx, float sy) { sum += mask_bilinear(src, w, h, sx, sy); });
        row[x] = detail::round_byte(sum / static_cast<float>(count));
      }
    }
  });
  const RectI box = tight_bounds(out, w, h);
  return Mask(w, h, std::move(out), box);
}

}  // namespace kyr_core
