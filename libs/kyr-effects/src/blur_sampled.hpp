#pragma once
// The four blurs that average samples taken at computed positions: Zoom,
// Radial, Motion and Fragment. Each output row has a plain form and, for the
// heavy ones, an AVX2 form that gives the same bytes; both are reachable here
// so the tests can hold them against each other.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kyr_core/surface.hpp"

namespace kyr_effects::detail {

using kyr_core::ColorBgra;
using kyr_core::Surface;

// Zoom Blur: 64 samples stepping towards a centre. The horizontal step of a
// sample depends only on the pixel's column and the vertical one only on its
// row, so the columns are stepped once per render.
inline constexpr std::size_t zoom_steps = 64;

struct ZoomPlan {
  std::int64_t cx = 0, cy = 0;  // 16.16
  std::int32_t amount = 0;
  std::uint32_t x = 0;      // first output column
  std::uint32_t width = 0;  // output columns
  // Sample column of step k for output column c at [k · width + c], or −1
  // when it lies outside the source.
  std::vector<std::int32_t> columns;
};

ZoomPlan zoom_plan(const Surface& src, std::uint32_t x, std::uint32_t width, std::int32_t amount, double ox, double oy);
// The sample rows of one source row, −1 outside the source.
std::array<std::int32_t, zoom_steps> zoom_rows(const Surface& src, const ZoomPlan& plan, std::uint32_t sy);
// Output columns begin … width − 1 of the row; `out` spans the whole row.
void zoom_row_plain(const Surface& src, const ZoomPlan& plan, std::uint32_t sy, std::span<ColorBgra> out,
                    std::size_t begin = 0);
void zoom_row_avx2(const Surface& src, const ZoomPlan& plan, std::uint32_t sy, std::span<ColorBgra> out);

// Radial Blur: two points turned step by step in opposite directions around
// the centre, in wrapping 32-bit fixed point.
struct RadialPlan {
  std::int32_t cx = 0, cy = 0;  // 16.16
  std::int32_t steps = 0;       // m
  std::int32_t s = 0, s2 = 0;   // the turn per step and its square term
};

void radial_row_plain(const Surface& src, const RadialPlan& plan, std::uint32_t x, std::uint32_t sy,
                      std::span<ColorBgra> out);
void radial_row_avx2(const Surface& src, const RadialPlan& plan, std::uint32_t x, std::uint32_t sy,
                     std::span<ColorBgra> out);
// Sixteen output columns per vector.
void radial_row_avx512(const Surface& src, const RadialPlan& plan, std::uint32_t x, std::uint32_t sy,
                       std::span<ColorBgra> out);

// Motion Blur: bilinear samples at a list of offsets in 32-bit floats.
struct MotionOffset {
  float x = 0, y = 0;
};

std::vector<MotionOffset> motion_offsets(double angle, bool centered, std::int32_t distance);
void motion_row_plain(const Surface& src, std::span<const MotionOffset> offsets, std::uint32_t x, std::uint32_t sy,
                      std::span<ColorBgra> out);
void motion_row_avx2(const Surface& src, std::span<const MotionOffset> offsets, std::uint32_t x, std::uint32_t sy,
                     std::span<ColorBgra> out);

}  // namespace kyr_effects::detail
