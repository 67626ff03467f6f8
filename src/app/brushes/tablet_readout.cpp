/*
 * Turns the collected pen state into sentences for the preferences and changes nothing in it. The
 * live reading uses the newest sample, while the report and the pressure warning use what was
 * gathered over many samples.
 */
#include "app/brushes/tablet_readout.hpp"

#include <fmt/format.h>

#include <cmath>

#include "app/core/number_text.hpp"

namespace brelva {

std::optional<PenSample> tablet_reading(const PenState& pen) {
  if (!pen.last_sample || pen.last_sample->first.end == PenEnd::Absent) return std::nullopt;
  return pen.last_sample->first;
}

std::string tablet_readout_text(const PenState& pen) {
  const std::optional<PenSample> reading = tablet_reading(pen);
  if (!reading) return "Hover or press with a pen to see its pressure here.";
  std::string tilt;
  // Tilt is optional in a sample; without it the text ends after the pressure.
  if (reading->tilt)
    tilt = fmt::format(" \u00b7 tilt {:.0f}\u00b0, {:.0f}\u00b0", without_minus_zero(reading->tilt->first, 0),
                       without_minus_zero(reading->tilt->second, 0));
  return fmt::format("{}: pressure {:.0f}%{}", reading->end == PenEnd::Eraser ? "Eraser end" : "Pen",
                     reading->pressure * 100.0f, tilt);
}

std::optional<std::string> pen_report_text(const PenState& pen) {
  if (!pen.tablet_seen) return std::nullopt;
  const auto item = [](bool has, std::string_view what) {
    return has ? std::string(what) : fmt::format("no {}", what);
  };
  return fmt::format("This pen reports {}, {}, {}{}.", item(pen.max_pressure > 0, "pressure"),
                     item(pen.tilt_seen, "tilt"), item(pen.rotation_seen, "rotation"),
                     pen.eraser_seen ? ", an eraser end" : "");
}

bool pen_sends_no_pressure(const PenState& pen) {
  // All three conditions must hold: 19 pressing samples without pressure give no verdict yet, and
  // a single sample with pressure rules the warning out.
  return pen.tablet_seen && pen.max_pressure <= 0 && pen.pressing_samples >= 20;
}

}  // namespace brelva
