/*
 * Writes pointer kinds and pen states to a stream as one-line text.
 */
#include "kyr_brush/pen.hpp"

#include <ostream>

namespace kyr_brush {

std::ostream& operator<<(std::ostream& os, PointerKind kind) {
  switch (kind) {
    case PointerKind::Mouse:
      return os << "Mouse";
    case PointerKind::Pen:
      return os << "Pen";
    case PointerKind::Eraser:
      return os << "Eraser";
    case PointerKind::Touch:
      return os << "Touch";
  }
  // Reached by a value without a case above, such as one cast from an integer: its number is
  // printed, so that 9 gives "PointerKind(9)".
  return os << "PointerKind(" << int(kind) << ")";
}

std::ostream& operator<<(std::ostream& os, const PenState& pen) {
  os << "PenState { pressure: " << pen.pressure << ", tilt: ";
  if (pen.tilt)
    os << "(" << pen.tilt->x << ", " << pen.tilt->y << ")";
  else
    os << "none";
  return os << ", twist: " << pen.twist << ", device: " << pen.device << ", time: " << pen.time << " }";
}

}  // namespace kyr_brush
