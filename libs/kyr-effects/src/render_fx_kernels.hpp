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

// The escape-time iteration of both fractals for a list of samples: from z0,
// z ← z² + c while |z|² < bailout before each step, at most `cap` steps.
// Gives the steps taken and |z|² of the final z per sample.
struct EscapeSamples {
  std::span<const double> zr, zi, cr, ci;  // start points and constants, one each per sample
};
struct EscapeResults {
  std::span<std::int32_t> steps;
  std::span<double> magnitude;
};

void escape_plain(const EscapeSamples& in, double bailout, std::int32_t cap, const EscapeResults& out);
// Same results, four samples per vector, lanes refilled as samples finish.
void escape_avx2(const EscapeSamples& in, double bailout, std::int32_t cap, const EscapeResults& out);
// Eight samples per vector.
void escape_avx512(const EscapeSamples& in, double bailout, std::int32_t cap, const EscapeResults& out);

void mandelbrot_row(const FractalSamples& s, std::int32_t factor, double zoom, bool invert, std::int64_t x,
                    std::int64_t py, std::span<ColorBgra> out);
void julia_row(const FractalSamples& s, double factor, double zoom, std::int64_t x, std::int64_t py,
               std::span<ColorBgra> out);

}  // namespace kyr_effects::detail
