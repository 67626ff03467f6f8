#pragma once
// The continuous sweep: a stretch of stroke laid down as one shape (round caps at its points
// joined by bands, each point with its own width and strength) instead of separate dabs.

#include <cstdint>
#include <span>
#include <vector>

#include "kyr_brush/stroke.hpp"
#include "kyr_brush/tip.hpp"

namespace kyr_brush {

struct SweepPoint {
  kyr_core::PointF position;
  // Pixels.
  float width = 0;
  float strength = 0;
};

// Walks the stroke from the last input through the new points like the dab walk (smoothed pen,
// direction, distance and speed; no spacing, no pending dab, no random draws) and fills `points`
// (emptied first) with the last input and every new point, each sized and weighted by the
// dynamics. The caller makes the last new point its last input afterwards.
void place_sweep(BrushStroke& stroke, std::vector<SweepPoint>& points, const StrokePoint& last_input,
                 std::span<const StrokePoint> new_points);

// The coverage of the swept shape within a width × height target; empty when nothing of it is
// inside. The caller keeps the per-pixel maximum of it and what the stroke painted before.
PositionedMask sweep_mask(std::span<const SweepPoint> points, bool antialias, std::uint32_t width,
                          std::uint32_t height);

}  // namespace kyr_brush
