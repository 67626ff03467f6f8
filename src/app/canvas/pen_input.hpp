#pragma once
// A right press the canvas holds back until it proves to be a drag or a click.

#include "kyr_core/geometry.hpp"
#include "kyr_tools/pen.hpp"

namespace brelva {

struct PendingRightPress {
  kyr_tools::PenState pen;
  // Screen points.
  kyr_core::PointF point;
};

}  // namespace brelva
