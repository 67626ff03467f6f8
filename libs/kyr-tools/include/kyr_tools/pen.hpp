#pragma once
// The state of the pointing device at one input sample. It travels with a
// stroke from the canvas through stroke smoothing into every brush dab.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kyr_core/geometry.hpp"

namespace kyr_tools {

enum class PointerKind : std::uint8_t { Mouse = 0, Pen = 1, Eraser = 2, Touch = 3 };

struct PenState {
  // 0–1, after the user's pressure curve.
  float pressure = 1.0f;
  // Degrees on x and y; absent when the device reports none.
  std::optional<kyr_core::PointF> tilt;
  // Rotation of the pen in degrees, 0 to below 360.
  float twist = 0.0f;
  PointerKind device = PointerKind::Mouse;
  // Seconds.
  double time = 0.0;

  friend bool operator==(const PenState&, const PenState&) = default;
};

std::string_view variant_name(PointerKind kind);
// "PenState { pressure: …, tilt: …, twist: …, device: …, time: … }", for logs.
std::string debug_text(const PenState& pen);

}  // namespace kyr_tools
