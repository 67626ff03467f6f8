#pragma once
// Projective warps of surfaces and masks: a plan prepared once per warp, a
// bilinear sampler on straight-alpha pixels, and a per-pixel sampler that
// supersamples where the source is minified.

#include <cstdint>
#include <span>

#include "kyr_core/color.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_core/transform.hpp"

namespace kyr_core {

// Everything the per-pixel sampler needs, made by Homography::warp_plan.
struct WarpPlan {
  // Destination to source, sign-normalised so that w > 0 around the source centre.
  Homography inverse;
  // The source rectangle; the sampled surface's pixel (0, 0) sits at its corner.
  RectI source;
  // Integer bounds of the warped source rectangle, with a margin.
  RectI dest_bounds;
  // Bilinear sampling with adaptive supersampling; false: the nearest pixel.
  bool supersample = false;
};

// One bilinear sample: the sums of weight·α·blue, weight·α·green,
// weight·α·red and weight·α over the taps, whose weights add up to 1.
// A colour sum divided by `a` is the straight colour; `a` alone is the alpha.
struct PremulSum {
  float b = 0;
  float g = 0;
  float r = 0;
  float a = 0;
  friend constexpr bool operator==(PremulSum, PremulSum) = default;
};

// Pixel (i, j) covers [i, i + 1) × [j, j + 1); taps outside the surface are transparent.
PremulSum sample_bilinear(const Surface& surface, float x, float y);

// Destination pixel (x, y) of the planned warp; src's origin sits at the plan's source corner.
ColorBgra sample_perspective(const WarpPlan& plan, const Surface& src, std::int32_t x, std::int32_t y);
// out[i] = sample_perspective(plan, src, x0 + i, y), with the work an affine
// plan shares between pixels done once.
void sample_perspective_row(const WarpPlan& plan, const Surface& src, std::int32_t x0, std::int32_t y,
                            std::span<ColorBgra> out);

}  // namespace kyr_core
