#pragma once
// Readable values in test failures and logs: include where a stream is wanted.

#include <ostream>

#include "kyr_core/color.hpp"
#include "kyr_core/geometry.hpp"
#include "kyr_core/rect.hpp"

namespace kyr_core {

inline std::ostream& operator<<(std::ostream& os, ColorBgra c) {
  return os << "bgra(" << int{c.b} << ", " << int{c.g} << ", " << int{c.r} << ", " << int{c.a} << ")";
}

inline std::ostream& operator<<(std::ostream& os, RectI r) {
  return os << "(" << r.x << ", " << r.y << ", " << r.width << " × " << r.height << ")";
}

inline std::ostream& operator<<(std::ostream& os, PointF p) { return os << "(" << p.x << ", " << p.y << ")"; }

}  // namespace kyr_core
