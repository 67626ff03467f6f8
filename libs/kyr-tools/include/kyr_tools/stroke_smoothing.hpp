#pragma once
// Brush strokes follow a smoothed path rather than the raw pointer samples:
// the stroke can trail the pointer on a string of fixed length (the lag),
// samples that barely move are dropped, and the kept points are joined by a
// centripetal Catmull-Rom curve, flattened into short straight pieces along
// which the pen state is interpolated.

#include <cstdint>
#include <vector>

#include "kyr_core/geometry.hpp"
#include "kyr_tools/pen.hpp"

namespace kyr_tools {

// One per stroke, made at the press.
struct StrokeSmoother {
  // The kept points: a window of at most four once the stroke is under way.
  std::vector<kyr_core::PointF> points;
  std::vector<PenState> pens;
  // Flattened points of one segment, reused.
  std::vector<kyr_core::PointF> scratch;
  // The end of the lag string: where the stroke currently is.
  kyr_core::PointF trail;
  // The string length in image pixels; 0 or less is no lag.
  float lag = 0;

  // At the press. The lag is stroke_smoothing / 2 screen points, converted to
  // image pixels through the handle radius (6 screen points in image pixels).
  StrokeSmoother(kyr_core::PointF position, const PenState& pen, std::uint8_t stroke_smoothing,
                 float handle_radius);

  // Feeds one pointer sample; appends the points it smooths, maybe none.
  // Each kept point releases the curve piece one point behind it. True when
  // the sample was kept.
  bool add_sample(std::vector<StrokePoint>& out, kyr_core::PointF position, const PenState& pen);
  // The release: adds the sample, then emits the last piece, up to the final
  // kept point. With a lag the stroke ends up to the lag short of the release.
  void finish(std::vector<StrokePoint>& out, kyr_core::PointF position, const PenState& pen);
  // The piece up to the newest kept point as a release there would end the
  // stroke, which the next kept point replaces by one that bends toward it.
  void last_piece(std::vector<StrokePoint>& out);
};

// Appends the flattened curve from p0 to p1 (p0 excluded, p1 last) between the
// neighbours before and after, each point with the pen state interpolated by
// its distance along the piece.
void smooth_stroke_points(std::vector<StrokePoint>& out, std::vector<kyr_core::PointF>& scratch,
                          kyr_core::PointF before, kyr_core::PointF p0, kyr_core::PointF p1, kyr_core::PointF after,
                          const PenState& pen0, const PenState& pen1);

}  // namespace kyr_tools
