#pragma once
// One pen sample as it travels from the canvas through stroke smoothing into
// every dab.

#include <cstdint>
#include <iosfwd>
#include <optional>

#include "kyr_core/geometry.hpp"

namespace kyr_brush {

enum class PointerKind : std::uint8_t { Mouse, Pen, Eraser, Touch };

// Pen tilt in degrees along x and y.
struct Tilt {
  float x = 0;
  float y = 0;
  friend bool operator==(Tilt, Tilt) = default;
};

struct PenState {
  // 0–1, after the tablet pressure curve.
  float pressure = 1.0f;
  // Absent when the device reports none.
  std::optional<Tilt> tilt;
  // The pen's rotation in degrees, [0, 360).
  float twist = 0.0f;
  PointerKind device = PointerKind::Mouse;
  // Seconds.
  double time = 0.0;
  friend bool operator==(const PenState&, const PenState&) = default;
};

// A smoothed stroke position with its interpolated pen state.
struct StrokePoint {
  kyr_core::PointF position;
  PenState pen;
  friend bool operator==(const StrokePoint&, const StrokePoint&) = default;
};

// "PenState { pressure: 0.5, tilt: (10, -5), twist: 0, device: Pen, time: 1.25 }";
// tilt reads "none" when absent.
std::ostream& operator<<(std::ostream& os, const PenState& pen);
std::ostream& operator<<(std::ostream& os, PointerKind kind);

}  // namespace kyr_brush
