#pragma once
// The blur that Gaussian Blur applies and other effects run as a first pass,
// and the glow composite built on it.

#include <atomic>
#include <cstdint>
#include <optional>

#include "kyr_core/surface.hpp"
#include "kyr_effects/effect.hpp"

namespace kyr_effects {

// The largest radius Gaussian Blur offers; larger radii are treated as this one.
inline constexpr std::int32_t max_blur_radius = 200;

// A separable triangle filter of the given radius over the context's rectangle,
// alpha-weighted, reading neighbours across the whole source. Radius 0 (or
// less) copies the rectangle. Counts finished rows on the context's counter.
// Nothing when cancelled.
std::optional<Surface> gaussian_blur(const RenderContext& context, std::int32_t radius);

// gaussian_blur of the rectangle with no values and no row counter: the first
// pass of effects built on a blur.
std::optional<Surface> blur_region(const Surface& source, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                   std::uint32_t height, std::int32_t radius, const RenderEnv& env,
                                   const std::atomic<bool>& cancel);

// The blur, tone-mapped through brightness_contrast_table(brightness, contrast),
// screen-composited over the source. Counts the rows of its final pass.
std::optional<Surface> glow_composite(const RenderContext& context, std::int32_t radius, std::int32_t brightness,
                                      std::int32_t contrast);

}  // namespace kyr_effects
