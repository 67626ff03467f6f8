#pragma once
// The pen state of one input sample travels from the canvas through stroke
// smoothing into every brush dab; the brush engine owns its definition.

#include <string>

#include "kyr_brush/pen.hpp"

namespace kyr_tools {

using kyr_brush::PenState;
using kyr_brush::PointerKind;
using kyr_brush::StrokePoint;
using kyr_brush::Tilt;

// "PenState { pressure: …, tilt: …, twist: …, device: …, time: … }", for logs.
std::string debug_text(const PenState& pen);

}  // namespace kyr_tools
