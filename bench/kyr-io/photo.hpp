#pragma once
// A photo-like test picture: smooth shapes with fine noise, opaque, so that
// the codecs see what they see in a photograph rather than flat colour or
// pure noise.

#include <cmath>
#include <cstdint>

#include "kyr_core/parallel.hpp"
#include "kyr_core/surface.hpp"

namespace kyr_bench {

inline kyr_core::Surface photo_like(std::uint32_t width, std::uint32_t height) {
  kyr_core::Surface s(width, height);
  kyr_core::parallel_rows(height, 16, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      auto row = s.row_mut(y);
      std::uint32_t seed = y * 2654435761u + 12345u;
      for (std::uint32_t x = 0; x < width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>(seed >> 28) - 8;
        const double fx = x / static_cast<double>(width), fy = y / static_cast<double>(height);
        const double wave = std::sin(fx * 9.0 + std::cos(fy * 7.0) * 2.0) * std::cos(fy * 5.0 - fx * 3.0);
        const auto channel = [&](double base, double amount) {
          const int v = static_cast<int>(base + amount * wave) + noise;
          return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        };
        row[x] = {channel(90 + 80 * fy, 60), channel(120 + 60 * fx, 70), channel(150 - 50 * fy, 90), 255};
      }
    }
  });
  return s;
}

}  // namespace kyr_bench
