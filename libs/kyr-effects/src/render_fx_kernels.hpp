#pragma once
// The rows of the two fractals, reachable for the tests.

#include <array>
#include <cstdint>
#include <span>

#include "kyr_core/color.hpp"

namespace kyr_effects::detail {

using kyr_core::ColorBgra;

// The supersampling pattern of both fractals: sample j of a pixel sits at
// (j / count, frac(j / q)) from its top-left corner.
struct FractalSamples {
  std::int32_t count = 0;  // q² + 1
  std::uint32_t width = 0, height = 0;
  double angle = 0;  // radians
  std::array<double, 26> du{}, dv{};
};

FractalSamples fractal_samples(std::int32_t quality, double angle, std::uint32_t width, std::uint32_t height);

void mandelbrot_row(const FractalSamples& s, std::int32_t factor, double zoom, bool invert, std::int64_t x,
                    std::int64_t py, std::span<ColorBgra> out);
void julia_row(const FractalSamples& s, double factor, double zoom, std::int64_t x, std::int64_t py,
               std::span<ColorBgra> out);

}  // namespace kyr_effects::detail
