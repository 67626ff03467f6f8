#pragma once
// The texts of the tablet preferences: what the pen in hand reports now and
// what it has shown it can report during this run.

#include <optional>
#include <string>

#include "app/canvas/pen_state.hpp"

namespace brelva {

// The newest sample when it came from a pen, its eraser end or touch; none for the mouse.
std::optional<PenSample> tablet_reading(const PenState& pen);
// "Pen: pressure 57% · tilt 10°, -4°", or the hint to hover with a pen.
std::string tablet_readout_text(const PenState& pen);
// "This pen reports pressure, tilt, no rotation, an eraser end."; none before any tablet sample.
std::optional<std::string> pen_report_text(const PenState& pen);
// A pen that pressed 20 times without any pressure: its driver sends none.
bool pen_sends_no_pressure(const PenState& pen);

}  // namespace brelva
