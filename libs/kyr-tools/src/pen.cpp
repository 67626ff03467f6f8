#include "kyr_tools/pen.hpp"

#include <fmt/format.h>

namespace kyr_tools {

std::string_view variant_name(PointerKind kind) {
  switch (kind) {
    case PointerKind::Mouse: return "Mouse";
    case PointerKind::Pen: return "Pen";
    case PointerKind::Eraser: return "Eraser";
    case PointerKind::Touch: return "Touch";
  }
  return "Mouse";
}

std::string debug_text(const PenState& pen) {
  const std::string tilt = pen.tilt ? fmt::format("Some(({}, {}))", pen.tilt->x, pen.tilt->y) : "None";
  return fmt::format("PenState {{ pressure: {}, tilt: {}, twist: {}, device: {}, time: {} }}", pen.pressure, tilt,
                     pen.twist, variant_name(pen.device), pen.time);
}

}  // namespace kyr_tools
